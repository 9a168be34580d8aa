// Turns whatever a failed call produced into the text the page shows.

const UNKNOWN_ERROR = "An unknown error occurred";

function describe(error: unknown): string {
  if (error === null || error === undefined) return "";
  if (error instanceof Error) return String(error.message);
  if (typeof error === "string") return error;
  if (typeof error === "object") {
    try {
      const json = JSON.stringify(error);
      if (typeof json === "string") return json;
    } catch {
      // cycles, big integers: fall back to the plain text form
    }
  }
  return String(error);
}

/**
 * An error object gives its message; anything else (the backend rejects
 * with plain text) gives its value as text. A blank or missing value would
 * leave the user with nothing to read, so it is replaced by a general
 * sentence.
 */
export function errorText(error: unknown): string {
  let text: string;
  try {
    text = describe(error);
  } catch {
    text = "";
  }
  return text.trim() === "" ? UNKNOWN_ERROR : text;
}
