// Version comparison for the extension's version texts.

const LONG_MAX = 2n ** 63n - 1n;
const LONG_MIN = -(2n ** 63n);
// 2^63 has 19 digits: more significant digits than that always saturate.
const MAX_DIGITS = 19;

const C_SPACE = " \t\n\v\f\r";

function isAsciiDigit(c: string | undefined): boolean {
  return c !== undefined && c >= "0" && c <= "9";
}

/**
 * Reads one piece of a version text the way C's strtol reads base 10 on a
 * 64-bit system: optional C white space, an optional sign, then ASCII digits;
 * anything after the digits is ignored, no digits gives 0, and values beyond
 * the 64-bit range saturate at its ends.
 */
export function readVersionPiece(piece: string): bigint {
  let i = 0;
  while (i < piece.length && C_SPACE.includes(piece[i])) i++;
  let negative = false;
  if (piece[i] === "+" || piece[i] === "-") {
    negative = piece[i] === "-";
    i++;
  }
  while (piece[i] === "0" && isAsciiDigit(piece[i + 1])) i++;
  const start = i;
  while (isAsciiDigit(piece[i])) i++;
  if (i === start) return 0n;
  if (i - start > MAX_DIGITS) return negative ? LONG_MIN : LONG_MAX;
  const magnitude = BigInt(piece.slice(start, i));
  const value = negative ? -magnitude : magnitude;
  if (value > LONG_MAX) return LONG_MAX;
  if (value < LONG_MIN) return LONG_MIN;
  return value;
}

/**
 * Whether version text `a` is strictly newer than `b`: both are split at ".",
 * pieces are compared as numbers from the first on, a missing piece counts
 * as 0. "1.10.0" is newer than "1.9.9"; "2.0" and "2.0.0" are equal.
 */
export function isNewerVersion(a: string, b: string): boolean {
  const left = a.split(".");
  const right = b.split(".");
  const count = Math.max(left.length, right.length);
  for (let i = 0; i < count; i++) {
    const x = i < left.length ? readVersionPiece(left[i]) : 0n;
    const y = i < right.length ? readVersionPiece(right[i]) : 0n;
    if (x > y) return true;
    if (x < y) return false;
  }
  return false;
}
