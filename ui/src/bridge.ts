// Typed access to the backend bridge that the program injects into the page.

export interface FoldmixChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
}

export interface FoldmixBridge {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => FoldmixChannel<T>;
}

declare global {
  interface Window {
    __FOLDMIX__?: FoldmixBridge;
  }
}

export function bridge(): FoldmixBridge {
  const found = window.__FOLDMIX__;
  if (!found) throw "The installer backend is not available";
  return found;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export type LogLevel = "info" | "warn" | "error";

/** Sends one line to the installer log without waiting; failures are ignored. */
export function writeLog(level: LogLevel, message: string): void {
  try {
    invoke("write_log", { level, message }).catch(() => {});
  } catch {
    // no backend: nothing to log to
  }
}
