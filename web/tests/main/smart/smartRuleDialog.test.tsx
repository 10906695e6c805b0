import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { SmartRuleDialog } from "../../../src/views/main/smart/SmartRuleDialog";
import type { GroupNode } from "../../../src/views/main/smart/ruleModel";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(() => {
  setLanguage("en");
  openRoot();
});
afterEach(closeRoot);

const buttons = (text: string) => [...container.querySelectorAll("button")].filter((b) => b.textContent === text);
const click = (el: HTMLElement) => act(() => el.click());

function mount(editing: { name: string; rules: unknown } | null, countRules = vi.fn(() => Promise.resolve(1234))) {
  const onSave = vi.fn<(name: string, tree: GroupNode) => void>();
  act(() =>
    root.render(
      <SmartRuleDialog
        vfolders={[]}
        editing={editing}
        tagNames={["cat"]}
        countRules={countRules}
        onSave={onSave}
        onClose={() => {}}
      />,
    ),
  );
  return { onSave, countRules };
}

describe("smart folder dialog", () => {
  test("a stored tree saved without edits comes back the same, proofing rules included", () => {
    const rules = {
      kind: "group",
      mode: "all",
      negate: false,
      children: [
        {
          kind: "group",
          mode: "any",
          negate: false,
          children: [
            { kind: "rule", field: "proofAlbum", op: "is", value: 5 },
            { kind: "rule", field: "size", op: "gt", value: 2097152 },
          ],
        },
        { kind: "group", mode: "all", negate: true, children: [{ kind: "rule", field: "camera", op: "isEmpty" }] },
      ],
    };
    const { onSave } = mount({ name: "Keepers", rules });
    expect(container.querySelectorAll("[data-testid=se-group]")).toHaveLength(2);
    click(buttons("Save Changes")[0]);
    expect(onSave).toHaveBeenCalledWith("Keepers", rules);
  });

  test("the proofing fields can be chosen and name an album by title, or say it was deleted", async () => {
    mount(null);
    const fieldSelect = container.querySelector<HTMLSelectElement>("[data-testid=se-row] select")!;
    expect([...fieldSelect.options].filter((o) => o.disabled)).toEqual([]);
    const rules = { kind: "group", mode: "all", negate: false, children: [{ kind: "rule", field: "proofAlbum", op: "is", value: 5 }] };
    act(() =>
      root.render(
        <SmartRuleDialog
          key="albums"
          vfolders={[]}
          editing={{ name: "Picks", rules }}
          tagNames={[]}
          countRules={() => Promise.resolve(0)}
          onSave={() => {}}
          onClose={() => {}}
          loadAlbums={() => Promise.resolve([{ id: 3, title: "Wedding" }])}
        />,
      ),
    );
    await act(async () => await new Promise((r) => setTimeout(r, 0)));
    const albumSelect = container.querySelector<HTMLSelectElement>('select[aria-label="Proofing album"]')!;
    expect([...albumSelect.options].map((o) => o.textContent)).toEqual(["Select album…", "Wedding", "(album deleted)"]);
    expect(albumSelect.value).toBe("5");
  });

  test("removing the last group leaves only Add group, and saving stores an empty all group named Untitled", () => {
    const { onSave } = mount(null);
    click(buttons("Remove group")[0]);
    expect(container.querySelectorAll("[data-testid=se-group]")).toHaveLength(0);
    expect(buttons("Add group")).toHaveLength(1);
    click(buttons("Create")[0]);
    expect(onSave).toHaveBeenCalledWith("Untitled", { kind: "group", mode: "all", negate: false, children: [] });
  });

  test("the count shows in the en-US form after the wait", async () => {
    vi.useFakeTimers();
    try {
      const { countRules } = mount(null);
      expect(container.querySelector("[data-testid=se-found]")!.textContent).toBe("");
      await act(async () => {
        await vi.advanceTimersByTimeAsync(300);
      });
      expect(countRules).toHaveBeenCalledTimes(1);
      expect(container.querySelector("[data-testid=se-found]")!.textContent).toBe("Found 1,234 item(s)");
    } finally {
      vi.useRealTimers();
    }
  });
});
