import { useQueryClient } from '@tanstack/react-query';
import { commands } from '../lib/commands';
import { pickFile } from '../lib/dialogs';
import { errorText } from '../lib/format';
import { keys } from '../lib/keys';
import { checkBody, profilePatchBody, type ProfilePatchBody } from '../shared/schemas';

/**
 * Sends one profile change. The body is checked against the server's limits
 * first; a body that breaks one is not sent and its message is the error.
 */
export function useProfilePatch(onError: (message: string) => void) {
  const client = useQueryClient();
  return (body: ProfilePatchBody) => {
    const checked = checkBody(profilePatchBody, body);
    if (!checked.ok) {
      onError(checked.message);
      return;
    }
    commands.patch('/profile', checked.body).then(
      () => client.invalidateQueries({ queryKey: keys.profile }),
      (failure: unknown) => onError(errorText(failure)),
    );
  };
}

export const IMAGE_FILTERS = [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif'] }];

/** Picks a picture, uploads it, and answers the media id (null when the picker was cancelled). */
export async function pickAndUpload(kind: 'avatar' | 'banner'): Promise<string | null> {
  const path = await pickFile(kind === 'avatar' ? 'Choose an avatar' : 'Choose a banner', IMAGE_FILTERS);
  if (!path) return null;
  const media = await commands.uploadMedia(path, kind);
  return media.id;
}
