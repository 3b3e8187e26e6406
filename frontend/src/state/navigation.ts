export type SectionId = 'chat' | 'calendar' | 'connections' | 'account' | 'settings';
export type TabId = SectionId | 'results' | 'tools' | 'wardrobe';

export interface Section {
  id: SectionId;
  title: string;
  subTabs?: readonly { id: TabId; title: string }[];
}

export const SECTIONS: readonly Section[] = [
  { id: 'chat', title: 'Conversation' },
  {
    id: 'calendar',
    title: 'Your day',
    subTabs: [
      { id: 'calendar', title: 'Schedule' },
      { id: 'results', title: 'Results' },
    ],
  },
  {
    id: 'connections',
    title: 'Connections',
    subTabs: [
      { id: 'connections', title: 'AI keys' },
      { id: 'tools', title: 'Tools & accounts' },
    ],
  },
  { id: 'account', title: 'Dorv account' },
  {
    id: 'settings',
    title: 'Preferences',
    subTabs: [
      { id: 'settings', title: 'Preferences' },
      { id: 'wardrobe', title: 'Dorv’s world' },
    ],
  },
];

/** The section whose sub-tabs hold the tab, else the tab itself. */
export function sectionOf(tab: TabId): Section {
  return SECTIONS.find((section) => section.subTabs?.some((sub) => sub.id === tab)) ?? SECTIONS.find((s) => s.id === tab)!;
}
