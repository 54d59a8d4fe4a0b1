// Who started each run of a game that this page has seen: the launch's answer and
// running_game both name the member (`startedBy`). What the page does for a run on
// its own, uploading its save and reporting its achievements, it does only while
// that member is signed in, so nothing of one member's play reaches another's
// account after a sign-out and a new sign-in.
import { recordDiagnostic } from './diagnostics';
import type { RunMember, RunningGame } from './types';

interface SeenRun {
  sessionId: string;
  startedBy: RunMember;
}

// The latest run seen of each game; one game runs at a time.
const seen = new Map<string, SeenRun>();

/** Remembers who started the run the back end answered about; hands the answer on unchanged. */
export function noteRun<T extends RunningGame | null | undefined>(game: T): T {
  if (game && typeof game.gameId === 'string' && game.startedBy) {
    seen.set(game.gameId, { sessionId: game.sessionId, startedBy: game.startedBy });
  }
  return game;
}

/**
 * Who started the run of `gameId` that has just ended, given what running_game
 * answers now; null when the page never saw that run start. When the run seen
 * last still goes on, the end was an earlier run's, which the page did not see.
 */
export function endedRunMember(gameId: string, running: RunningGame | null | undefined): RunMember | null {
  const last = seen.get(gameId);
  if (!last) return null;
  if (running?.gameId === gameId && running.sessionId === last.sessionId) return null;
  return last.startedBy;
}

/** The same member: by id when both have one (a server may give none), else by name. */
export function isMember(member: RunMember | null | undefined, signedIn: RunMember | null | undefined): boolean {
  if (!member || !signedIn) return false;
  if (member.userId && signedIn.userId) return member.userId === signedIn.userId;
  return member.username === signedIn.username;
}

/**
 * Drops a run's own work with one line: kept for problem reports (the page
 * cannot reach standard error) and shown on the page's console.
 */
export function dropForRun(what: string, startedBy: RunMember | null): void {
  const why = startedBy ? 'another member started that run' : 'this window did not see that run start';
  const line = `quellmoor: ${what}: ${why}`;
  recordDiagnostic(line);
  console.warn(line);
}

/** For tests: a page that has seen no run. */
export function forgetRunsForTests(): void {
  seen.clear();
}
