// One save operation per game at a time: an upload that falls during a
// restore of the same game (or the reverse) waits for it instead of racing it
// on the same folder. Operations of different games run side by side.
const tails = new Map<string, Promise<void>>();

export function withSaveLock<T>(gameId: string, operation: () => Promise<T>): Promise<T> {
  const previous = tails.get(gameId) ?? Promise.resolve();
  const run = previous.then(operation);
  const tail = run.then(
    () => undefined,
    () => undefined,
  );
  tails.set(gameId, tail);
  void tail.then(() => {
    if (tails.get(gameId) === tail) tails.delete(gameId);
  });
  return run;
}
