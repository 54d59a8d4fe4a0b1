import { queryOptions } from '@tanstack/react-query';
import { listOf } from '../lib/answers';
import { commands } from '../lib/commands';
import { keys } from '../lib/keys';
import type { Post } from '../social/model';

export const newsQuery = () =>
  queryOptions({
    queryKey: keys.news,
    queryFn: async () => listOf<Post>(await commands.get('/feed?scope=everyone&kind=announcement&limit=50')),
  });
