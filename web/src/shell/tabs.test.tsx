import { describe, expect, it } from 'vitest';
import { screen, waitFor } from '@testing-library/react';
import type { FetchQueryOptions, QueryClient, QueryKey } from '@tanstack/react-query';
import { homeQuery } from '../home/model';
import { conversationsQuery } from '../messages/queries';
import { NewsScreen } from '../news/NewsScreen';
import { newsQuery } from '../news/queries';
import { digestQuery, discoverQuery, requestListQuery } from '../requests/model';
import { feedQuery } from '../social/queries';
import { FakeBackend, signedInBackend } from '../test/fakeBackend';
import { renderWithProviders, testQueryClient } from '../test/render';
import { prefetchTab, TABS } from './tabs';

type OwnFetch = [QueryKey, (client: QueryClient) => Promise<unknown>];
const own = <T, K extends QueryKey>(options: FetchQueryOptions<T, Error, T, K>): OwnFetch => [
  options.queryKey,
  (client) => client.fetchQuery(options),
];

// What each screen caches under the keys its tab's prefetch fills.
const screenQueries: OwnFetch[] = [
  own(homeQuery()),
  own(digestQuery()),
  own(discoverQuery()),
  own(requestListQuery('')),
  own(newsQuery()),
  own(feedQuery('friends')),
  own(conversationsQuery()),
];

// Answers of the wrong shape: an archive that sends an object where a list
// belongs must not leave a screen with something it cannot draw.
const oddAnswers = (backend: FakeBackend) => backend.set({ api_get: () => ({ unexpected: true }) });

describe('the tab prefetch', () => {
  it('caches under each key exactly what the screen that reads it would cache', async () => {
    oddAnswers(signedInBackend());
    const prefetched = testQueryClient();
    for (const tab of TABS) prefetchTab(prefetched, tab.id);
    await waitFor(() => expect(prefetched.isFetching()).toBe(0));
    const fresh = testQueryClient();
    for (const [queryKey, fetch] of screenQueries) {
      expect(prefetched.getQueryData(queryKey), JSON.stringify(queryKey)).toEqual(await fetch(fresh));
    }
  });

  it('leaves a screen it filled ahead able to draw an answer of the wrong shape', async () => {
    oddAnswers(signedInBackend());
    const client = testQueryClient();
    prefetchTab(client, 'news');
    await waitFor(() => expect(client.isFetching()).toBe(0));
    renderWithProviders(<NewsScreen onOpenProfile={() => {}} />, client);
    expect(await screen.findByText('Nothing announced yet')).toBeTruthy();
  });
});
