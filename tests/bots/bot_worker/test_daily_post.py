"""The daily post at its UTC minute, through the seam with a set clock."""
import datetime
import os
import unittest

from seam import WorkerCase, message

POST = "Today's offer: 10% off all tea."
TARGET = "@shop_channel"


def utc(text):
    return datetime.datetime.fromisoformat(text).replace(tzinfo=datetime.timezone.utc).timestamp()


class DailyPost(WorkerCase):
    def make_worker(self, **changes):
        return super().make_worker(**{"target": TARGET, "post": POST, "dailyUtc": "09:00", **changes})

    def posts(self):
        return [text for chat, text in self.bot.sent() if chat == TARGET]

    def passes(self, worker, *moments):
        """One pass of the loop at each moment, with nothing to handle."""
        for moment in moments:
            self.clock.now = utc(moment)
            worker.poll()

    def test_the_post_is_made_only_in_its_minute(self):
        cases = (
            ("started at 09:00:30", "09:00", ("2026-12-16 09:00:30", "2026-12-16 09:00:50", "2026-12-16 09:01:10"),
             ["daily:2026-12-16:09:00"]),
            ("started at 09:01", "09:00", ("2026-12-16 09:01:00", "2026-12-16 09:01:20", "2026-12-16 23:59:59"), []),
            ("started at 09:01, the next day", "09:00", ("2026-12-16 09:01:00", "2026-12-17 08:59:50",
                                                         "2026-12-17 09:00:10"), ["daily:2026-12-17:09:00"]),
            ("written 9:00", "9:00", ("2026-12-16 08:59:50", "2026-12-16 09:00:00", "2026-12-16 09:00:30",
                                      "2026-12-16 09:01:00"), []),
            ("a minute missed between two workers", "09:00", ("2026-12-16 08:59:00",), []),
        )
        for name, minute, moments, keys in cases:
            with self.subTest(name):
                self.fresh()
                self.passes(self.make_worker(dailyUtc=minute), *moments)
                if name == "a minute missed between two workers":
                    # The first worker stopped at 08:59; the next one starts at 09:03 and makes nothing up.
                    self.passes(self.make_worker(), "2026-12-16 09:03:00", "2026-12-16 09:03:20")
                self.assertEqual(self.posts(), [POST] * len(keys))
                self.assertEqual([key for key in self.receipts() if key.startswith("daily:")], keys)

    def test_a_minute_slept_or_hung_through_is_not_made_up(self):
        # What holds the loop up, from when to when, and the post keys made by the end of the next day.
        cases = (
            ("the host asleep from 08:00 to 12:00", "poll", "2026-12-16 08:00:00", "2026-12-16 12:00:00",
             ["daily:2026-12-17:09:00"]),
            ("one poll hung 75 seconds over 09:00", "poll", "2026-12-16 08:59:50", "2026-12-16 09:01:05",
             ["daily:2026-12-17:09:00"]),
            ("a model call from 08:59:58 to 09:01:03", "model", "2026-12-16 08:59:58", "2026-12-16 09:01:03",
             ["daily:2026-12-17:09:00"]),
            ("a reply sent from 08:59:31 to 09:01:05", "reply", "2026-12-16 08:59:31", "2026-12-16 09:01:05",
             ["daily:2026-12-17:09:00"]),
            ("a poll hung from 08:59:50 to 09:00:40, still in the minute", "poll", "2026-12-16 08:59:50",
             "2026-12-16 09:00:40", ["daily:2026-12-16:09:00", "daily:2026-12-17:09:00"]),
        )
        for name, held, start, ends, keys in cases:
            with self.subTest(name):
                self.fresh()
                os.environ["AI_API_KEY"] = "AIza-test-key-0001"
                clock, bot = self.clock, self.bot
                # The seam's clock stands still while the worker waits; what holds it up moves it on.
                hold = {"poll": "getUpdates", "reply": "sendMessage"}.get(held)

                def slow_model(url, payload, headers=None):
                    clock.now = utc(ends)
                    return {"candidates": [{"content": {"parts": [{"text": "We open at 9."}]}}]}

                def held_up(method, payload):
                    if method == hold and hold is not None and clock.now < utc(ends):
                        answer = bot(method, payload)
                        clock.now = utc(ends)
                        return answer
                    return bot(method, payload)

                if held == "model":
                    self.module.request = slow_model
                self.bot = held_up
                worker = self.make_worker(aiProvider="gemini")
                self.bot = bot
                if held != "poll":
                    bot.batches = [[message(1, "When do you open?")]]
                clock.now = utc(start)
                worker.poll()
                self.assertEqual(clock.now, utc(ends), "the hold-up happened")
                worker.poll()  # the loop's next pass comes at once
                self.passes(worker, "2026-12-16 09:01:30", "2026-12-16 12:00:20", "2026-12-17 08:59:50",
                            "2026-12-17 09:00:10", "2026-12-17 09:00:30")
                self.assertEqual(self.posts(), [POST] * len(keys))
                self.assertEqual([k for k in self.receipts() if k.startswith("daily:")], keys)

    def test_the_longest_post_the_page_takes_goes_out_whole(self):
        # 4,096 characters is what the page's counter and the export take, in code points: a Persian
        # letter is one (two bytes in UTF-8), an emoji is one (four bytes, two UTF-16 units).
        for name, post in (("Latin letters", "a" * 4096), ("Persian letters", "ش" * 4096),
                           ("emoji", "😀" * 4096), ("mixed, with line breaks", ("سلام 😀 tea\n" * 373)[:4096])):
            with self.subTest(name):
                self.fresh()
                self.assertEqual(len(post), 4096)
                self.passes(self.make_worker(post=post), "2026-12-16 09:00:05")
                self.assertEqual(self.posts(), [post])

    def test_a_failed_post_stays_uncertain_and_is_never_sent_again(self):
        worker = self.make_worker()
        self.bot.send_failure = self.module.ServiceError("Network/response outcome unknown; no automatic write retry")
        self.passes(worker, "2026-12-16 09:00:05")
        self.bot.send_failure = None
        self.passes(worker, "2026-12-16 09:00:25", "2026-12-16 09:00:45", "2026-12-16 09:01:05")
        restarted = self.make_worker()
        self.passes(restarted, "2026-12-16 09:00:50", "2026-12-16 09:01:10")  # even with the clock set back
        self.assertEqual(len(self.posts()), 1, "the post was tried once and never again")
        self.assertEqual(self.receipts(), {"daily:2026-12-16:09:00": "uncertain"})

    def test_no_post_while_paused_and_none_made_up_after_resume(self):
        worker = self.make_worker()
        worker.put("paused", "1")
        self.passes(worker, "2026-12-16 08:59:50", "2026-12-16 09:00:10", "2026-12-16 09:00:40")
        worker.put("paused", "0")
        self.passes(worker, "2026-12-16 09:01:00")
        self.assertEqual(self.posts(), [])

    def test_no_post_without_target_text_or_minute(self):
        for changes in ({"target": ""}, {"post": ""}, {"dailyUtc": ""}):
            with self.subTest(**changes):
                self.fresh()
                self.passes(self.make_worker(**changes), "2026-12-16 09:00:10")
                self.assertEqual(self.bot.sent(), [])
                self.assertEqual(self.receipts(), {})


if __name__ == "__main__":
    unittest.main()
