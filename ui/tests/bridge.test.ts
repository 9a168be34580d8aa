// The bridge script the program injects into the page, run against a fake
// WebKit message handler.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { FoldmixBridge } from "../src/bridge";

const bridgeSource = readFileSync(resolve(__dirname, "../../src/shell/bridge.js"), "utf8");

type PostMessage = (text: string) => Promise<unknown>;

function install(postMessage?: PostMessage): { bridge: FoldmixBridge; sent: unknown[] } {
  const sent: unknown[] = [];
  const win = { webkit: undefined as unknown } as Record<string, unknown>;
  if (postMessage) {
    win.webkit = {
      messageHandlers: {
        foldmix: {
          postMessage: (text: string) => {
            sent.push(JSON.parse(text));
            return postMessage(text);
          },
        },
      },
    };
  }
  new Function("window", bridgeSource)(win);
  return { bridge: win.__FOLDMIX__ as FoldmixBridge, sent };
}

describe("bridge script", () => {
  let reply: ReturnType<typeof vi.fn<PostMessage>>;
  beforeEach(() => {
    reply = vi.fn<PostMessage>();
  });

  it("sends the command and its arguments as one JSON text", async () => {
    reply.mockResolvedValue(JSON.stringify({ ok: true, value: null }));
    const { bridge, sent } = install(reply);
    await bridge.invoke("write_log", { level: "info", message: "hi" });
    await bridge.invoke("detect_illustrator");
    expect(sent).toEqual([
      { cmd: "write_log", args: { level: "info", message: "hi" } },
      { cmd: "detect_illustrator", args: {} },
    ]);
  });

  it.each([
    [{ ok: true, value: { installed: true, version: "1.2.3" } }, { installed: true, version: "1.2.3" }],
    [{ ok: true, value: null }, null],
    [{ ok: true, value: ["a"] }, ["a"]],
  ])("resolves with the answer's value %#", async (envelope, value) => {
    reply.mockResolvedValue(JSON.stringify(envelope));
    await expect(install(reply).bridge.invoke("x")).resolves.toEqual(value);
  });

  it.each([
    [JSON.stringify({ ok: false, error: "Command install not found" }), "Command install not found"],
    [JSON.stringify({ ok: false }), "The installer backend failed"],
    ["not json", "The installer backend sent an unreadable answer"],
    [undefined, "The installer backend sent an unreadable answer"],
  ])("rejects with plain text for %j", async (answer, text) => {
    reply.mockResolvedValue(answer);
    const rejection = await install(reply).bridge.invoke("install").catch((e: unknown) => e);
    expect(rejection).toBe(text);
  });

  it("turns a transport failure into its text", async () => {
    reply.mockRejectedValue(new Error("handler went away"));
    await expect(install(reply).bridge.invoke("x")).rejects.toBe("handler went away");
  });

  it("rejects when the page runs without the program", async () => {
    await expect(install().bridge.invoke("x")).rejects.toBe("The installer backend is not available");
  });

  it("passes channels by id and delivers their messages in order", async () => {
    reply.mockResolvedValue(JSON.stringify({ ok: true, value: null }));
    const { bridge, sent } = install(reply);
    const seen: unknown[] = [];
    const first = new bridge.Channel((m) => seen.push(["first", m]));
    const second = new bridge.Channel((m) => seen.push(["second", m]));
    await bridge.invoke("plugin:updater|download", { onEvent: second });
    expect(sent[0]).toEqual({ cmd: "plugin:updater|download", args: { onEvent: `__FOLDMIX_CHANNEL__:${second.id}` } });
    expect(first.id).not.toBe(second.id);
    const deliver = (bridge as unknown as { __deliver: (id: number, m: unknown) => void }).__deliver;
    deliver(second.id, { event: "Started" });
    deliver(second.id, { event: "Finished" });
    deliver(9999, { event: "lost" });
    expect(seen).toEqual([
      ["second", { event: "Started" }],
      ["second", { event: "Finished" }],
    ]);
  });

  it("cannot be replaced by the page", () => {
    const win: Record<string, unknown> = {};
    new Function("window", bridgeSource)(win);
    const original = win.__FOLDMIX__;
    expect(() => {
      "use strict";
      (win as { __FOLDMIX__: unknown }).__FOLDMIX__ = {};
    }).toThrow();
    expect(win.__FOLDMIX__).toBe(original);
  });
});
