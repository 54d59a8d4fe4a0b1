// A plain member with an easy sign-in, for trying what a member sees beside the
// administrator: news to react to, requests to back.
const DAY = 86_400_000;

export function guestMember(now = Date.now()) {
  return {
    id: 'u-guest', username: 'guest', password: 'guest', role: 'user', displayName: 'Guest',
    accentColor: '#60a0c0', presence: 'offline', bio: null, pronouns: null, tagline: 'Just looking around',
    createdAt: new Date(now - 2 * DAY).toISOString(),
  };
}
