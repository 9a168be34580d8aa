// The calm copy of a live text: the first change at once, a burst as one
// later change carrying the latest value.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { effectScope, nextTick, ref, watch } from "vue";
import { useCalmText } from "../src/a11y/calmText";

const INTERVAL = 4000;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

function follow(initial = "") {
  const source = ref(initial);
  const scope = effectScope();
  const calm = scope.run(() => useCalmText(() => source.value, INTERVAL))!;
  const set = async (text: string) => {
    source.value = text;
    await nextTick();
  };
  return { source, calm, scope, set };
}

describe("useCalmText", () => {
  it("starts with the source's value and shows the first change at once", async () => {
    const { calm, set } = follow("a");
    expect(calm.value).toBe("a");
    await set("b");
    expect(calm.value).toBe("b");
  });

  it("holds a burst of changes back and then shows the latest one", async () => {
    const { calm, set } = follow();
    await set("1 KB");
    for (const [after, text] of [[500, "2 KB"], [1000, "3 KB"], [1000, "4 KB"]] as const) {
      vi.advanceTimersByTime(after);
      await set(text);
      expect(calm.value).toBe("1 KB");
    }
    vi.advanceTimersByTime(INTERVAL - 2500 - 1);
    expect(calm.value).toBe("1 KB");
    vi.advanceTimersByTime(1);
    expect(calm.value).toBe("4 KB");
  });

  it("shows a change at once again after a quiet interval", async () => {
    const { calm, set } = follow();
    await set("first");
    vi.advanceTimersByTime(INTERVAL);
    await set("second");
    expect(calm.value).toBe("second");
  });

  it("never shows more than one change per interval over a long stream", async () => {
    const { calm, scope, set } = follow();
    const shown: { text: string; at: number }[] = [];
    scope.run(() => watch(calm, (text) => shown.push({ text, at: Date.now() }), { flush: "sync" }));
    for (let i = 1; i <= 200; i++) {
      await set(`${i} KB`);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(INTERVAL);
    expect(shown.length).toBeGreaterThan(1);
    expect(shown.length).toBeLessThanOrEqual(Math.ceil((200 * 100) / INTERVAL) + 1);
    for (let i = 1; i < shown.length; i++) expect(shown[i].at - shown[i - 1].at).toBeGreaterThanOrEqual(INTERVAL);
    expect(shown.at(-1)?.text).toBe("200 KB");
  });

  it("leaves no timer behind when its component goes", async () => {
    const { calm, scope, set } = follow();
    await set("a");
    await set("b");
    expect(vi.getTimerCount()).toBe(1);
    scope.stop();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(INTERVAL);
    expect(calm.value).toBe("a");
  });
});
