// Reading the install's progress events and the line shown for them.
import { describe, expect, it } from "vitest";
import { byteSizeText, installProgressText, readInstallEvent } from "../src/state/installProgress";

describe("readInstallEvent", () => {
  it.each([
    {
      name: "a download with its size",
      message: { event: "Downloading", data: { received: 12_300_000, total: 40_000_000 } },
      read: { phase: "downloading", received: 12_300_000, total: 40_000_000 },
    },
    {
      name: "a download without a size",
      message: { event: "Downloading", data: { received: 5, total: null } },
      read: { phase: "downloading", received: 5, total: null },
    },
    {
      name: "an announced size of 0 as no size",
      message: { event: "Downloading", data: { received: 0, total: 0 } },
      read: { phase: "downloading", received: 0, total: null },
    },
    { name: "unpacking", message: { event: "Unpacking", data: null }, read: { phase: "unpacking" } },
  ])("reads $name", ({ message, read }) => {
    expect(readInstallEvent(message)).toEqual(read);
  });

  it.each([
    ["nothing", undefined],
    ["a text", "Downloading"],
    ["an unknown event", { event: "Finished", data: null }],
    ["a download without data", { event: "Downloading" }],
    ["a negative count", { event: "Downloading", data: { received: -1, total: null } }],
    ["a fraction", { event: "Downloading", data: { received: 1.5, total: 3 } }],
    ["a count beyond safe integers", { event: "Downloading", data: { received: 2 ** 60, total: null } }],
    ["a count as text", { event: "Downloading", data: { received: "12", total: null } }],
    ["a size as text", { event: "Downloading", data: { received: 12, total: "40" } }],
  ])("ignores %s", (_name, message) => {
    expect(readInstallEvent(message)).toBeNull();
  });
});

describe("byteSizeText", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1_000, "1.0 KB"],
    [2_450, "2.5 KB"],
    [999_949, "999.9 KB"],
    [999_960, "1.0 MB"],
    [12_345_678, "12.3 MB"],
    [40_000_000, "40.0 MB"],
    [4_300_000_000, "4.3 GB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(byteSizeText(bytes)).toBe(text);
  });
});

describe("installProgressText", () => {
  it.each([
    { progress: { phase: "downloading", received: 12_300_000, total: 40_000_000 }, text: "Downloading 12.3 MB of 40.0 MB" },
    { progress: { phase: "downloading", received: 12_300_000, total: null }, text: "Downloading 12.3 MB" },
    { progress: { phase: "unpacking" }, text: "Unpacking..." },
    { progress: null, text: "" },
  ] as const)("$text", ({ progress, text }) => {
    expect(installProgressText(progress)).toBe(text);
  });
});
