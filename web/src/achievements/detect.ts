// Achievement detection after a game has ended. The rules' evaluation is
// built separately; until then nothing is detected. Its failures are silent.
export type AchievementDetector = (gameId: string) => Promise<void>;

let detector: AchievementDetector = async () => undefined;

export function setAchievementDetector(next: AchievementDetector): void {
  detector = next;
}

export async function detectAchievementsAfterPlay(gameId: string): Promise<void> {
  try {
    await detector(gameId);
  } catch {
    // Detection never troubles the member; the next session tries again.
  }
}
