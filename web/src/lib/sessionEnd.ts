// What the page keeps for one member outside the query cache: each holder
// registers how to forget it, and a change of session forgets it all.

const forgetters = new Set<() => void>();

/** Registers what forgets one member's kept state; call it once, where that state lives. */
export function forgetWithSession(forget: () => void): void {
  forgetters.add(forget);
}

/** Forgets every member's kept state: the session has changed. */
export function forgetSessionState(): void {
  for (const forget of forgetters) forget();
}
