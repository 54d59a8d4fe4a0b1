import { LogOut } from 'lucide-react';
import { useState } from 'react';
import { LoadingState } from '../lib/components/blocks';
import { Avatar } from '../lib/components/media';
import { useSession } from '../session/SessionProvider';
import { SignInCard } from '../session/SignInCard';
import { OfflineBanner } from '../session/OfflineBanner';
import { useAppliedTheme } from '../theme/useAppliedTheme';
import { TitleBar } from './TitleBar';

export function AppShell() {
  const { session, isRestoring, setSession } = useSession();
  useAppliedTheme(session !== null);

  if (isRestoring) {
    return (
      <div className="app frameless">
        <TitleBar />
        <LoadingState label="Signing in" />
      </div>
    );
  }

  if (!session) {
    return (
      <div className="app frameless">
        <TitleBar />
        <SignInCard onSignedIn={setSession} />
      </div>
    );
  }

  return (
    <div className="app frameless">
      <TitleBar />
      <OfflineBanner />
      <SignedInPlaceholder username={session.username} />
    </div>
  );
}

/** Stands in for the full window until its screens are built. */
function SignedInPlaceholder({ username }: { username: string }) {
  const { signOut } = useSession();
  const [busy, setBusy] = useState(false);
  return (
    <main className="placeholder-home">
      <div className="card placeholder-card">
        <div className="row">
          <Avatar url={null} name={username || '?'} size={40} />
          <div>
            <h1>Welcome, {username}</h1>
            <p className="muted">You are signed in to Quellmoor.</p>
          </div>
        </div>
        <button
          type="button"
          className="btn btn-ghost"
          disabled={busy}
          onClick={() => {
            setBusy(true);
            void signOut();
          }}
        >
          <LogOut size={15} aria-hidden="true" />
          Sign out
        </button>
      </div>
    </main>
  );
}
