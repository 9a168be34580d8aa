// The build-time origin of the help page, as the Vite configuration checks it.
import { describe, expect, it } from "vitest";
import { DEFAULT_HELP_ORIGIN, resolveHelpOrigin } from "../vite.config";
import { HELP_URL } from "../src/helpPage";

describe("resolveHelpOrigin", () => {
  it.each([
    [undefined, "https://foldmix.com"],
    ["", "https://foldmix.com"],
    ["https://foldmix.com", "https://foldmix.com"],
    ["https://foldmix.com/", "https://foldmix.com"],
    ["https://help.example.test:8443", "https://help.example.test:8443"],
    ["https://127.0.0.1:9443/", "https://127.0.0.1:9443"],
    ["HTTPS://Foldmix.COM", "https://foldmix.com"],
    ["https://foldmix.com:443", "https://foldmix.com"],
  ])("accepts %j as %j", (raw, origin) => {
    expect(resolveHelpOrigin(raw)).toBe(origin);
  });

  it.each([
    ["not an address", "foldmix.com", /not a valid address/],
    ["http", "http://foldmix.com", /must use https/],
    ["another scheme", "file:///tmp/help", /must use https/],
    ["a path", "https://foldmix.com/help", /origin only/],
    ["a query", "https://foldmix.com/?lang=en", /origin only/],
    ["an empty query", "https://foldmix.com?", /origin only/],
    ["a fragment", "https://foldmix.com#top", /origin only/],
    ["an empty fragment", "https://foldmix.com/#", /origin only/],
    ["a user", "https://user:secret@foldmix.com", /origin only/],
  ])("refuses %s", (_name, raw, message) => {
    expect(() => resolveHelpOrigin(raw)).toThrow(message);
  });

  it("names the variable and the value in its error", () => {
    expect(() => resolveHelpOrigin("ftp://x")).toThrow('FOLDMIX_HELP_ORIGIN must use https: "ftp://x"');
  });
});

describe("HELP_URL", () => {
  it("is the configured origin followed by the help page's path", () => {
    const origin = process.env.FOLDMIX_HELP_ORIGIN ? resolveHelpOrigin(process.env.FOLDMIX_HELP_ORIGIN) : DEFAULT_HELP_ORIGIN;
    expect(HELP_URL).toBe(`${origin}/enterprise/foldmix-plugin`);
  });
});
