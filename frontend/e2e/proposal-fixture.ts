// A website a request proposes: a result that waits for the user's approval.
export const WEBSITE_PROPOSAL = {
  workflow: null,
  kind: 'proposal',
  text: 'A one-page bakery site',
  proposal: {
    id: 'proposal-1',
    taskId: 'task-x',
    revision: 3,
    summary: 'A one-page bakery site',
    action: {
      kind: 'project',
      name: 'bakery',
      files: [
        { path: 'index.html', content: '<h1>Bakery</h1>' },
        { path: 'style.css', content: 'h1 { color: brown; }' },
      ],
    },
  },
};
