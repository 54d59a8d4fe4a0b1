import { useRef, useState, type FormEvent } from 'react';
import { Swords } from 'lucide-react';
import { commands } from '../lib/commands';
import { useFocusNextStep } from '../lib/focus';
import { errorText } from '../lib/format';
import { ErrorLine, Spinner } from '../lib/components/blocks';
import type { SessionView } from '../lib/types';
import { useOptionalSession } from './SessionProvider';
import './session.css';

export function SignInCard({ onSignedIn }: { onSignedIn: (session: SessionView) => void }) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  // Why the member was signed out (an expired sign-in), until the next attempt.
  const notice = useOptionalSession()?.notice ?? null;
  const [error, setError] = useState<string | null>(notice);
  // "Sign in" turns disabled while it is tried: the keyboard waits in the password field,
  // where a refused sign-in is put right.
  const passwordField = useRef<HTMLInputElement>(null);
  useFocusNextStep(busy, () => passwordField.current);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      // The texts go as typed: a password may begin or end with a blank.
      await commands.signIn(username, password);
      const session = await commands.currentSession();
      if (session) onSignedIn(session);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="signin">
      <div className="signin-card">
        <div className="signin-brand">
          <Swords size={34} aria-hidden="true" />
          <h1>Quellmoor</h1>
        </div>
        <form className="card" onSubmit={submit}>
          <ErrorLine message={error} />
          <label className="field">
            <span>Username</span>
            <input
              className="input"
              name="username"
              autoComplete="username"
              autoFocus
              required
              value={username}
              onChange={(e) => setUsername(e.target.value)}
            />
          </label>
          <label className="field">
            <span>Password</span>
            <input
              ref={passwordField}
              className="input"
              type="password"
              name="password"
              autoComplete="current-password"
              required
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          <button type="submit" className="btn btn-primary btn-lg" disabled={busy}>
            {busy ? (
              <>
                <Spinner />
                Signing in…
              </>
            ) : (
              'Sign in'
            )}
          </button>
          <p className="muted small signin-note">
            This device gets its own token, revocable from Settings without affecting your other machines.
          </p>
        </form>
      </div>
    </main>
  );
}
