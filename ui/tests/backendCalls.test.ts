// The helpers the page's state objects share for talking to the backend.
import { describe, expect, it, vi } from "vitest";
import { backendCalls, createAttempts, type Attempts } from "../src/state/backendCalls";

describe("call", () => {
  it("passes the command through and resolves with its answer", async () => {
    const invoke = vi.fn(async () => ({ version: "1.2.0" }));
    await expect(backendCalls(invoke).call("install_plugin", { url: "u" })).resolves.toEqual({ version: "1.2.0" });
    expect(invoke).toHaveBeenCalledWith("install_plugin", { url: "u" });
  });

  it("turns a bridge that throws instead of rejecting into a rejection", async () => {
    const invoke = (): Promise<unknown> => {
      throw "no backend";
    };
    const pending = backendCalls(invoke).call("detect_illustrator");
    await expect(pending).rejects.toBe("no backend");
  });
});

describe("log", () => {
  it("sends a write_log line and survives a bridge that throws", () => {
    const invoke = vi.fn((): Promise<unknown> => {
      throw "log sink gone";
    });
    expect(() => backendCalls(invoke).log("warn", "careful")).not.toThrow();
    expect(invoke).toHaveBeenCalledWith("write_log", { level: "warn", message: "careful" });
  });
});

interface AttemptCase {
  name: string;
  /** Runs the steps; returns the token asked about. */
  steps(attempts: Attempts): object;
  current: boolean;
  /** What ending the asked token answers afterwards. */
  ends: boolean;
}

describe("attempts", () => {
  it.each<AttemptCase>([
    { name: "a begun attempt is current", steps: (a) => a.begin(), current: true, ends: true },
    {
      name: "a newer attempt makes the earlier one stale",
      steps: (a) => {
        const first = a.begin();
        a.begin();
        return first;
      },
      current: false,
      ends: false,
    },
    {
      name: "an ended attempt is stale and ends only once",
      steps: (a) => {
        const token = a.begin();
        a.end(token);
        return token;
      },
      current: false,
      ends: false,
    },
    {
      name: "ending a stale attempt leaves the newer one current",
      steps: (a) => {
        const first = a.begin();
        const second = a.begin();
        a.end(first);
        return second;
      },
      current: true,
      ends: true,
    },
    { name: "a token never begun is not current", steps: () => ({}), current: false, ends: false },
  ])("$name", ({ steps, current, ends }) => {
    const attempts = createAttempts();
    const token = steps(attempts);
    expect(attempts.isCurrent(token)).toBe(current);
    expect(attempts.end(token)).toBe(ends);
    expect(attempts.isCurrent(token)).toBe(false);
  });

  it("keeps separate attempt sets apart", () => {
    const installs = createAttempts();
    const downloads = createAttempts();
    const install = installs.begin();
    downloads.begin();
    expect(installs.isCurrent(install)).toBe(true);
  });
});
