import { useState } from 'react';
import { LeftNote, MeasuredArea, withinCharacters } from '../lib/limits';
import { configureBot, connectSocial, disconnectSocial, openSetupLink, setBotPhoto } from '../shell/commands';
import { BALE_BOT_GUIDE, TELEGRAM_BOT_GUIDE } from './links';
import { DESCRIPTION_LIMIT, KNOWLEDGE_LIMIT, NAME_LIMIT, REPLY_LIMIT } from './package-rules';
import { PackageSection } from './PackageSection';
import type { Account, Creation } from './useCreation';
import type { Slot } from '../shell/types';

// Bot set-up: connect the user's own bot, set its profile and business texts, and build the
// package that runs it without Dorv.

export function accountLabel(account: Account): string {
  return `${account.service} · @${account.username}`;
}

/** The "Connected bot" choice, shared by the bot and publish cards. */
export function BotSelect({ creation, label }: { creation: Creation; label: string }) {
  return (
    <label className="field">
      <span>Connected bot</span>
      <select aria-label={label} value={creation.selected} onChange={(event) => creation.setSelected(event.currentTarget.value)}>
        <option value="">—</option>
        {creation.accounts.map((account) => (
          <option key={account.id} value={account.id}>
            {accountLabel(account)}
          </option>
        ))}
      </select>
    </label>
  );
}

function ConnectSection({ creation, native }: { creation: Creation; native: boolean }) {
  const { form, change, disabled, act } = creation;
  const [token, setToken] = useState('');
  return (
    <section className="studio-card" aria-labelledby="bot-connect">
      <h2 id="bot-connect">1 · Connect your bot</h2>
      <p>
        Start with the official BotFather in your own account. Create a bot, then paste its token here. Dorv does not yet automate
        account login or the BotFather conversation.
      </p>
      <div className="studio-tabs">
        <a href={TELEGRAM_BOT_GUIDE} target="_blank" rel="noopener noreferrer">
          Telegram BotFather
        </a>
        <a href={BALE_BOT_GUIDE} target="_blank" rel="noopener noreferrer">
          Bale bot guide
        </a>
        <button
          type="button"
          className="secondary"
          disabled={disabled}
          onClick={() =>
            act(async () => {
              await openSetupLink(form.service);
              return 'Official setup guide opened in your browser.';
            })
          }
        >
          Open official setup guide
        </button>
      </div>
      <label className="field">
        <span>Messaging service</span>
        <select aria-label="Bot service" value={form.service} onChange={(event) => change({ service: event.currentTarget.value as 'telegram' | 'bale' })}>
          <option value="telegram">Telegram</option>
          <option value="bale">بله</option>
        </select>
      </label>
      <label className="field">
        <span>Bot token · stored in the OS vault</span>
        <input
          type="password"
          aria-label="Bot token"
          autoComplete="off"
          spellCheck={false}
          disabled={!native || disabled}
          value={token}
          onChange={(event) => setToken(event.currentTarget.value)}
        />
      </label>
      <button
        type="button"
        className="primary"
        disabled={disabled || token.trim() === ''}
        onClick={() => {
          // The token leaves the page's state before anything is sent, whatever the answer.
          const taken = token;
          setToken('');
          void act(async () => {
            creation.takeAccounts(await connectSocial(form.service, taken), 'last');
            return 'Bot identity verified and token stored securely.';
          });
        }}
      >
        Connect bot
      </button>
    </section>
  );
}

function ProfileSection({ creation }: { creation: Creation }) {
  const { form, change, disabled, act, selected, image } = creation;
  return (
    <section className="studio-card" aria-labelledby="bot-profile">
      <h2 id="bot-profile">2 · Business and bot profile</h2>
      <BotSelect creation={creation} label="Setup bot" />
      <button
        type="button"
        className="text-button"
        disabled={disabled || !selected}
        onClick={() =>
          act(async () => {
            creation.takeAccounts(await disconnectSocial(selected), 'first');
            return 'Local connection removed. The bot and deployed workers are unchanged.';
          })
        }
      >
        Disconnect this bot
      </button>
      <label className="field">
        <span>Bot display name</span>
        <input
          type="text"
          aria-label="Bot name"
          aria-describedby="name-left"
          value={form.name}
          onChange={withinCharacters(form.name, NAME_LIMIT.max, (name) => change({ name }))}
        />
      </label>
      <LeftNote id="name-left" text={form.name} limit={NAME_LIMIT} />
      <label className="field">
        <span>Public description</span>
        <textarea
          aria-label="Bot description"
          value={form.description}
          onChange={withinCharacters(form.description, DESCRIPTION_LIMIT.max, (description) => change({ description }))}
        />
      </label>
      <div className="studio-tabs">
        <button
          type="button"
          className="secondary"
          disabled={disabled || !selected || form.name === ''}
          onClick={() => act(() => configureBot(selected, form.name, form.description))}
        >
          Apply Telegram name, description and commands
        </button>
        <button type="button" className="secondary" disabled={disabled || !selected || !image} onClick={() => act(() => setBotPhoto(selected, image!.path))}>
          Use generated image as Telegram bot logo
        </button>
      </div>
      <MeasuredArea
        label="Business knowledge: products, prices, hours, rules, FAQ"
        name="Business knowledge"
        id="knowledge"
        value={form.knowledge}
        limit={KNOWLEDGE_LIMIT}
        onChange={(knowledge) => change({ knowledge })}
      />
      <MeasuredArea label="Welcome message" id="welcome" value={form.welcome} limit={REPLY_LIMIT} onChange={(welcome) => change({ welcome })} />
      <MeasuredArea
        label="Human support contact / unknown-answer response"
        id="handoff"
        value={form.handoff}
        limit={REPLY_LIMIT}
        onChange={(handoff) => change({ handoff })}
      />
    </section>
  );
}

export function BotCard({ creation, native, connections }: { creation: Creation; native: boolean; connections: Slot[] }) {
  return (
    <>
      <ConnectSection creation={creation} native={native} />
      <ProfileSection creation={creation} />
      <PackageSection creation={creation} connections={connections} />
    </>
  );
}
