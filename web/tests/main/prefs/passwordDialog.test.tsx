import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { setLanguage } from "../../../src/i18n";
import { PasswordDialog, checkPasswordForm, type PasswordMode } from "../../../src/views/main/common/PasswordDialog";
import { closeRoot, container, openRoot, root } from "../render";

beforeEach(() => {
  setLanguage("en");
  openRoot();
});
afterEach(closeRoot);

function enterText(input: HTMLInputElement, text: string) {
  Reflect.set(HTMLInputElement.prototype, "value", text, input);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

const inputs = () => [...container.querySelectorAll<HTMLInputElement>("input")];
const errorLine = () => container.querySelector(".pw-error")!.textContent;

function mount(mode: PasswordMode, submit: (f: { old: string; password: string; hint: string }) => Promise<unknown>, hint = "") {
  const done = vi.fn();
  const close = vi.fn();
  act(() => root.render(<PasswordDialog mode={mode} hint={hint} submit={submit} done={done} close={close} />));
  return { done, close };
}

async function fillAndSubmit(values: string[]) {
  act(() => inputs().forEach((el, i) => values[i] !== undefined && enterText(el, values[i])));
  await act(async () => {
    container.querySelector("form")!.requestSubmit();
    await new Promise((r) => setTimeout(r, 0));
  });
}

describe("checks before sending", () => {
  const f = (old: string, password: string, repeat: string) => ({ old, password, repeat, hint: "" });
  const cases: [PasswordMode, ReturnType<typeof f>, string | null][] = [
    ["new", f("", "", ""), "pw.err.empty"],
    ["new", f("", "a", "b"), "pw.err.mismatch"],
    ["new", f("", "a", "a"), null],
    ["change", f("", "a", "a"), "pw.err.empty"],
    ["change", f("old", "", ""), "pw.err.empty"],
    ["change", f("old", "a", "A"), "pw.err.mismatch"],
    ["change", f("old", "a", "a"), null],
    ["reset", f("", "", ""), "pw.err.empty"],
    ["reset", f("cur", "", ""), null],
  ];
  test.each(cases)("%s %j", (mode, form, expected) => {
    expect(checkPasswordForm(mode, form)).toBe(expected);
  });
});

describe("password dialog", () => {
  test("reset with an empty field shows the error and calls nothing", async () => {
    const submit = vi.fn(() => Promise.resolve({}));
    mount("reset", submit);
    expect(inputs()).toHaveLength(1);
    await fillAndSubmit([""]);
    expect(submit).not.toHaveBeenCalled();
    expect(errorLine()).toBe("Enter a password.");
  });

  test("new with matching passwords and an empty hint sends an empty hint", async () => {
    const submit = vi.fn(() => Promise.resolve("status"));
    const { done } = mount("new", submit);
    expect(inputs().map((i) => i.type)).toEqual(["password", "password", "text"]);
    await fillAndSubmit(["s3cret", "s3cret", ""]);
    expect(submit).toHaveBeenCalledWith({ old: "", password: "s3cret", hint: "" });
    expect(done).toHaveBeenCalledWith("status");
  });

  test("change starts with the current hint and sends old, new and hint", async () => {
    const submit = vi.fn(() => Promise.resolve("ok"));
    mount("change", submit, "the cat");
    expect(inputs()[3].value).toBe("the cat");
    await fillAndSubmit(["old", "new", "new"]);
    expect(submit).toHaveBeenCalledWith({ old: "old", password: "new", hint: "the cat" });
  });

  const refusals: [unknown, string][] = [
    ["wrong", "Wrong password."],
    ["tooLong", "The password is too long."],
    ["empty", "Enter a password."],
    [new Error("disk full"), "Could not save the password: disk full"],
  ];
  test.each(refusals)("a refusal %s reads %s and selects the first field", async (err, text) => {
    mount("reset", () => Promise.reject(err));
    await fillAndSubmit(["guess"]);
    expect(errorLine()).toBe(text);
    const first = inputs()[0];
    expect([first.selectionStart, first.selectionEnd]).toEqual([0, 5]);
    act(() => enterText(first, "again"));
    expect(errorLine()).toBe("");
  });

  test("fields take no spell check or autocomplete, and the passwords never reach the page text", async () => {
    mount("new", () => Promise.reject("io broke"));
    for (const el of inputs()) {
      expect(el.getAttribute("spellcheck")).toBe("false");
      expect(el.getAttribute("autocomplete")).toBe("off");
    }
    await fillAndSubmit(["hunter2", "hunter2", "hint"]);
    expect(container.textContent).not.toContain("hunter2");
  });

  test("Escape closes the dialog and goes no further", () => {
    const { close } = mount("new", () => Promise.resolve(null));
    const later = vi.fn();
    window.addEventListener("keydown", later);
    act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    });
    window.removeEventListener("keydown", later);
    expect(close).toHaveBeenCalled();
    expect(later).not.toHaveBeenCalled();
  });
});
