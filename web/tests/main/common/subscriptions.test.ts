import { describe, expect, test } from "vitest";
import { holdSubscriptions } from "../../../src/views/main/common/subscriptions";

describe("subscriptions held for an effect", () => {
  test("each is stopped once at the end, one that arrives late at once, a failed one ignored", async () => {
    const stopped: string[] = [];
    let late: (stop: () => void) => void = () => {};
    const end = holdSubscriptions([
      Promise.resolve(() => stopped.push("early")),
      new Promise<() => void>((r) => (late = r)),
      Promise.reject(new Error("no channel")),
    ]);
    await Promise.resolve();
    expect(stopped).toEqual([]);
    end();
    expect(stopped).toEqual(["early"]);
    late(() => stopped.push("late"));
    await Promise.resolve();
    expect(stopped).toEqual(["early", "late"]);
  });
});
