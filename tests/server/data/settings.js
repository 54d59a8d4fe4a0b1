// What the settings screen, the update banner and the import drawer show for the demo
// member: other signed-in machines, reports filed earlier with the operators' replies,
// and the save rules that the import's catalogue match hands back.
const HOUR = 3600 * 1000;
const DAY = 24 * HOUR;

export function settingsData(now = Date.now()) {
  const ago = (ms) => new Date(now - ms).toISOString();
  return {
    devices: [
      { id: 'dev-attic', userId: 'u-demo', name: 'Attic desktop', platform: 'windows', lastSeenAt: ago(3 * DAY), token: null },
      { id: 'dev-laptop', userId: 'u-demo', name: 'Travel laptop', platform: null, lastSeenAt: ago(26 * DAY), token: null },
    ],
    bugs: [
      { id: 'bug-1', userId: 'u-demo', title: 'Downloads stall at 90% on the attic shelf', status: 'fixed', severity: 'broken', createdAt: ago(12 * DAY), reply: 'The shelf dropped long transfers; it resumes them now. Thanks for the log.' },
      { id: 'bug-2', userId: 'u-demo', title: 'Cover art of Salt and Iron is stretched', status: 'acknowledged', severity: 'cosmetic', createdAt: ago(2 * DAY) },
      { id: 'bug-3', userId: 'u-demo', title: 'Kestrel Run asks for a disc', status: 'not-a-bug', severity: 'annoying', createdAt: ago(40 * DAY), reply: 'That is the game itself: its own launcher checks for the original disc. Start it with the .exe in the folder instead.' },
    ],
    // Games whose saves live inside their own folder, so that a folder found on disk
    // brings its saves along (the import drawer looks them up there).
    importSaveRules: {
      'g-tinker': { pathTemplate: '{install}/Saves', include: '*.sav', exclude: null },
    },
  };
}

// The client version the run command's archive offers, newer than the client's own,
// so that the update banner shows there (`--offer-client VERSION` turns it on).
export const DEMO_OFFERED_CLIENT = '0.10.0';
