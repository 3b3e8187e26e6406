#pragma once
// `publish_x`: one post to the connected X account, at most once and only to the account the user
// reviewed. The caller has shown the user the exact text and the destination, and says so.
//
// Blocks (the credential store, the network): call it from a worker thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/task_control.h"
#include "social/oauth_network.h"

namespace dorv {

// The most bytes of UTF-8 a post may have, counted on the text as given.
inline constexpr std::size_t kXPostByteLimit = 4000;

enum class Review { NotReviewed, Reviewed };

// What publishing needs besides the OAuth context: the gate it holds and the generation a stop
// changes.
struct PublishGuards {
  TaskGate& task_gate;
  const std::atomic<std::uint64_t>& task_generation;
};

// Refuses an unreviewed, blank or too long text before anything else ("Review a nonempty post
// before publishing"), then holds the one-task gate while it refreshes the X record, checks that it
// still belongs to `account` (byte for byte: "The connected account changed. Review the
// destination again.") and that nobody stopped everything meanwhile ("Publication cancelled before
// sending"), posts the text unchanged and answers "Published to @ACCOUNT: ADDRESS" with the post's
// address on the X website. Once the post has gone out, a stop no longer cancels it, and nothing
// is ever sent twice. Fails otherwise with "Stop the current task first", the messages of
// refresh_oauth_token, oauth_client and read_oauth_response, or "No publication receipt returned.
// Check X before retrying." when the answer holds no post id.
Result<std::string> publish_x(const PublishGuards& guards, const OAuthContext& context, std::string_view text,
                              std::string_view account, Review review);

}  // namespace dorv
