import { act } from "react";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { setLanguage } from "../../../src/i18n";
import type { PackageCatalog } from "../../../src/api/proofTypes";
import { ProofSection } from "../../../src/views/main/prefs/proofTab";
import { closeRoot, container, openRoot, root } from "../render";
import { FakeProof, UNPAIRED } from "./fakeProof";

let fake: FakeProof;
let toasts: string[];
let albumsOpened: number;

beforeEach(() => {
  setLanguage("en");
  fake = new FakeProof();
  toasts = [];
  albumsOpened = 0;
  openRoot();
});
afterEach(closeRoot);

const flush = () => act(async () => await new Promise((r) => setTimeout(r, 0)));
const q = <E extends Element = HTMLElement>(sel: string) => container.querySelector<E>(sel);
const button = (label: string) => [...container.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === label) ?? null;
const field = (label: string) => q<HTMLInputElement>(`input[aria-label="${label}"]`);
const click = async (el: Element | null) => {
  if (!el) throw new Error("nothing to click");
  act(() => (el as HTMLElement).click());
  await flush();
};
function type(el: HTMLInputElement | null, value: string) {
  if (!el) throw new Error("no field");
  act(() => {
    Reflect.set(HTMLInputElement.prototype, "value", value, el);
    el.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function mount() {
  const api = fake.tab();
  act(() => root.render(<ProofSection api={api} toast={(x) => toasts.push(x)} onOpenAlbums={() => albumsOpened++} />));
  await flush();
}

describe("pairing", () => {
  test("a blank code keeps Pair disabled and Enter does nothing; a code pairs, is cleared and the status reread", async () => {
    fake.status = UNPAIRED;
    await mount();
    expect(field("Proofing server")?.value).toBe("https://proof.example");
    const code = field("Invite code");
    expect(code?.type).toBe("password");
    expect(code?.autocomplete).toBe("off");
    expect(button("Pair")?.disabled).toBe(true);
    act(() => {
      code?.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    await flush();
    expect(fake.called("proof_pair_invite")).toHaveLength(0);
    type(code, "  qxm-abcd-efgh-jkmn-pqrs-tuvw ");
    await click(button("Pair"));
    expect(fake.called("proof_pair_invite")[0].args).toEqual([{ serverUrl: "https://proof.example", inviteCode: "qxm-abcd-efgh-jkmn-pqrs-tuvw" }]);
    expect(toasts).toEqual(["Paired with Studio Mây"]);
    expect(fake.called("proof_status")).toHaveLength(2);
  });

  test("a revoked invite shows its text and keeps the code", async () => {
    fake.status = UNPAIRED;
    fake.paired = () => {
      throw new Error("proof-invite-revoked");
    };
    await mount();
    type(field("Invite code"), "QXM-1");
    await click(button("Pair"));
    expect(q("[data-testid=proof-tab-error]")?.textContent).toBe("This invite code was revoked");
    expect(field("Invite code")?.value).toBe("QXM-1");
  });

  test("paired: unpair toasts by the answer; the account event rereads; busy disables unpair", async () => {
    fake.unpaired = false;
    await mount();
    expect(q("[data-testid=proof-tab]")?.textContent).toContain("Paired with Studio Mây");
    await click(button("Unpair"));
    expect(toasts).toEqual(["Unpaired on this computer (the server could not be reached to revoke the device)"]);
    fake.status = { ...UNPAIRED, account: { serverUrl: "s", deviceId: "d", studioName: "" }, busyAlbum: 3 };
    act(() => fake.accountChanged());
    await flush();
    expect(button("Unpair")?.disabled).toBe(true);
    await click(button("Albums sent to clients…"));
    expect(albumsOpened).toBe(1);
  });
});

describe("branding", () => {
  test.each<[string, string, string | null]>([
    ["Zalo in groups with blanks", "090 123 4567", null],
    ["Zalo with plus, blanks and dots", "+84 90.123.456", null],
    ["Zalo of 5 digits", "12345", "Zalo number: 8–15 digits"],
  ])("%s", async (_n, zalo, err) => {
    await mount();
    type(field("Zalo number"), zalo);
    expect(q("[data-testid=proof-brand-error]")?.textContent ?? null).toBe(err);
    expect(button("Save")?.disabled).toBe(err !== null);
  });

  test("an accent without # fails; with # and lower-case digits it saves the patch", async () => {
    await mount();
    type(field("Accent color"), "c8a26b");
    expect(q("[data-testid=proof-brand-error]")?.textContent).toBe("Accent color must look like #C8A26B");
    type(field("Accent color"), "#c8a26b");
    type(field("Phone"), " 1900 1234 ");
    await click(button("Save"));
    expect(fake.called("proof_set_brand")[0].args).toEqual([{ patch: { accent: "#c8a26b", zalo: null, hotline: "1900 1234" } }]);
    expect(toasts).toContain("Client page saved");
  });

  test("a back end without the branding commands reads as not ready", async () => {
    fake.brand = () => {
      throw new Error("unknown command proof_brand");
    };
    await mount();
    expect(q("[data-testid=proof-brand]")?.textContent).toContain("Not connected to the server yet");
  });
});

describe("packages", () => {
  test("the new package follows the last; blanks-only names block saving; saved names are trimmed", async () => {
    fake.catalog = { tiers: [{ id: "p1", name: "Basic ", price: 10_000_000, includedCount: 45 }], extraPrice: 0 };
    await mount();
    await click(button("+ Add package"));
    const names = [...container.querySelectorAll<HTMLInputElement>('input[aria-label="Name"]')];
    expect(names.map((n) => n.value)).toEqual(["Basic ", "Package 2"]);
    const counts = [...container.querySelectorAll<HTMLInputElement>('input[aria-label="Photos"]')].map((n) => n.value);
    const prices = [...container.querySelectorAll<HTMLInputElement>('input[aria-label="Price"]')].map((n) => n.value);
    expect([counts[1], prices[1]]).toEqual(["60", "12000000"]);
    expect(q("[data-testid=proof-pkgs]")?.textContent).toContain("Existing albums keep their package");
    type(names[1], "   ");
    expect(button("Save packages")?.disabled).toBe(true);
    type(names[1], "Gold");
    await click(button("Save packages"));
    const sent = fake.called("setPackages")[0].args[0] as PackageCatalog;
    expect(sent.tiers.map((x) => [x.id, x.name])).toEqual([
      ["p1", "Basic"],
      ["p2", "Gold"],
    ]);
  });

  // A cleared number field reads 0; the digits typed after it must not keep that 0 in front.
  test.each([
    ["Photos", "020", "20", (c: PackageCatalog) => c.tiers[0].includedCount],
    ["Price", "06000000", "6000000", (c: PackageCatalog) => c.tiers[0].price],
    ["Each extra photo", "050000", "50000", (c: PackageCatalog) => c.extraPrice],
  ])("%s typed after clearing reads %s as %s", async (label, typed, shown, sent) => {
    fake.catalog = { tiers: [{ id: "p1", name: "Basic", price: 8_000_000, includedCount: 30 }], extraPrice: 0 };
    await mount();
    type(field(label), "");
    expect(field(label)?.value).toBe("0");
    type(field(label), typed);
    expect(field(label)?.value).toBe(shown);
    await click(button("Save packages"));
    expect(String(sent(fake.called("setPackages")[0].args[0] as PackageCatalog))).toBe(shown);
  });

  test("no ninth package", async () => {
    fake.catalog = { tiers: Array.from({ length: 8 }, (_, i) => ({ id: `p${i + 1}`, name: `n${i}`, price: 0, includedCount: 1 })), extraPrice: 0 };
    await mount();
    expect(button("+ Add package")?.disabled).toBe(true);
  });
});
