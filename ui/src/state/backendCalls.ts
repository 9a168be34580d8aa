// How the page's state objects talk to the backend: log lines, command calls,
// and attempts whose late answers are dropped.

import { writeLog, type InvokeFn, type LogLevel } from "../bridge";

export interface BackendCalls {
  /** Sends one line to the installer log without waiting; failures are ignored. */
  log(level: LogLevel, message: string): void;
  /** Calls a command; a bridge that throws instead of rejecting fails the same way. */
  call(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
}

export function backendCalls(invoke: InvokeFn): BackendCalls {
  return {
    log: (level, message) => writeLog(level, message, invoke),
    // Through an async function a throw becomes a rejection.
    call: async (cmd, args) => invoke(cmd, args),
  };
}

/**
 * One token per attempt of a long-running command. Events or answers that
 * belong to an attempt after a newer one began, or after it ended, are
 * recognised by their token and change nothing.
 */
export interface Attempts {
  /** Starts an attempt; every earlier one is stale from now on. */
  begin(): object;
  isCurrent(token: object): boolean;
  /** Ends `token` if it is still the current attempt; tells whether it was. */
  end(token: object): boolean;
}

export function createAttempts(): Attempts {
  let current: object | null = null;
  return {
    begin() {
      current = {};
      return current;
    },
    isCurrent: (token) => current === token,
    end(token) {
      if (current !== token) return false;
      current = null;
      return true;
    },
  };
}
