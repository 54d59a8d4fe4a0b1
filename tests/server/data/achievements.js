// The operator's achievement rules of the demo archive, and the names of those
// achievements. Moss Gardens' stand-in program writes the files these rules read
// (see lib/packages.js), so a play of it unlocks the first three.
export const achievementRules = {
  'g-moss': [
    { achievementKey: 'g-moss-a1', sourceTemplate: '{install}/stats.ini', format: 'ini', selector: 'Garden.JarsGrown', comparator: 'at-least', value: '1', tags: ['progress'] },
    { achievementKey: 'g-moss-a2', sourceTemplate: '{install}/journal.json', format: 'json', selector: 'garden.jars', comparator: 'at-least', value: '3', tags: ['progress'] },
    { achievementKey: 'g-moss-a3', sourceTemplate: '{install}/moss.log', format: 'text', selector: '^Sealed jar (\\d+)$', comparator: 'at-least', value: '3' },
    { achievementKey: 'g-moss-a4', sourceTemplate: '{install}/journal.json', format: 'json', selector: 'garden.rare', comparator: 'truthy', value: null, tags: ['secret'] },
    { achievementKey: 'g-moss-a5', sourceTemplate: '{install}/stats.ini', format: 'ini', selector: 'Garden.JarsGrown', comparator: 'at-least', value: '100' },
  ],
};

export const achievementNames = {
  'g-moss': ['First sprout', 'Three green jars', 'Sealed with care', 'A rare moss', 'The hundred jars'],
};
