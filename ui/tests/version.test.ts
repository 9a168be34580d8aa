import { describe, expect, it } from "vitest";
import { isNewerVersion, readVersionPiece } from "../src/state/version";

describe("isNewerVersion", () => {
  it.each([
    // a, b, a newer than b
    ["1.10.0", "1.9.9", true],
    ["1.9.9", "1.10.0", false],
    ["1.2.3", "1.2.3", false],
    ["1.2.4", "1.2.3", true],
    ["2.0", "2.0.0", false],
    ["2.0.0", "2.0", false],
    ["2.0.1", "2.0", true],
    ["2.0", "2.0.1", false],
    ["1", "0.9.9.9", true],
    ["1.0.0.0.1", "1", true],
    // anything after the digits is ignored
    ["3-beta", "3", false],
    ["3", "3-beta", false],
    ["3-beta", "2.9", true],
    ["1.2rc1", "1.1.9", true],
    ["1e3", "2", false],
    ["0x10", "1", false],
    // pieces without digits count as 0
    ["", "0", false],
    ["", "0.0.1", false],
    ["0.0.1", "", true],
    ["1..1", "1.0.0", true],
    ["1.beta", "1.0", false],
    ["beta", "0", false],
    ["1.\u0663", "1.0", false],
    ["1.\uff15", "1.0", false],
    // signs and leading C white space
    ["+5", "4", true],
    ["1.-3", "1.0", false],
    ["1.0", "1.-3", true],
    [" -3", "-4", true],
    ["\t7", "6", true],
    ["\n\v\f\r 8", "7", true],
    ["- 3", "0", false],
    ["+-3", "0", false],
    ["--3", "-1", true],
    // white space other than C's is not skipped
    ["\u00a09", "1", false],
    ["\u20039", "1", false],
    ["\ufeff9", "1", false],
    // large numbers: exact within 64 bits, saturated beyond
    ["9007199254740993", "9007199254740992", true],
    ["9223372036854775807", "9223372036854775806", true],
    ["99999999999999999999", "9223372036854775807", false],
    ["9223372036854775807", "99999999999999999999", false],
    ["99999999999999999999", "9223372036854775806", true],
    ["-99999999999999999999", "-9223372036854775808", false],
    ["-9223372036854775807", "-99999999999999999999", true],
    ["00000000000000000000000000001", "0", true],
  ])("%j newer than %j: %s", (a, b, expected) => {
    expect(isNewerVersion(a, b)).toBe(expected);
  });

  it("reads a piece of a hundred thousand digits as the largest number", () => {
    const huge = "9".repeat(100_000);
    expect(isNewerVersion(`1.${huge}`, "1.9223372036854775806")).toBe(true);
    expect(isNewerVersion(`1.${huge}`, "1.9223372036854775807")).toBe(false);
    expect(isNewerVersion(`1.-${huge}`, "1.0")).toBe(false);
  });
});

describe("readVersionPiece", () => {
  it.each([
    ["42", 42n],
    ["007", 7n],
    ["0", 0n],
    ["-0", 0n],
    ["+5", 5n],
    [" -3", -3n],
    ["\t7x", 7n],
    ["", 0n],
    ["+", 0n],
    ["x1", 0n],
    ["9223372036854775808", 9223372036854775807n],
    ["-9223372036854775808", -9223372036854775808n],
    ["-9223372036854775809", -9223372036854775808n],
  ])("%j reads as %s", (piece, value) => {
    expect(readVersionPiece(piece)).toBe(value);
  });
});
