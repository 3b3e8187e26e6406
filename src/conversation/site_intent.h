#pragma once
// Acting on a clear intent in the user's own request, in English or Persian, even when the model's
// reply did not set the step itself: a picture the program should make (and perhaps post), and
// something the desktop agent should do on a site. Both rules keep the workflow's invariants: `next`
// is an image or desktop card, the choices are empty once it is set, and `after` is a desktop card
// that follows an image card.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "conversation/history.h"
#include "conversation/tool_cards.h"

namespace dorv {

// A request that asks the program itself to make a picture makes the picture card `next` (an image
// card the model already chose stays) and drops the choices; a wish to post it adds the posting
// card as `after`. An attached file is the picture, so nothing changes then.
void detect_image_request(std::string_view request, bool attached_file, Workflow& workflow);

// With desktop control on and no file attached, a request to post, publish, send or open something
// on a site makes the screen card `next`, carrying the request, the last turns of the history and
// the chosen answer text; the result is the short confirmation, in the user's language, that
// replaces the answer text. Nothing happens while `next` is set, so a picture request comes first,
// nor for a question about how to do something.
std::optional<std::string> detect_site_action(std::string_view request, std::span<const Turn> history,
                                              std::string_view answer_text, DesktopControl desktop, bool attached_file,
                                              Workflow& workflow);

// The desktop card that posts the picture saved by the image step, with the request it came from.
Method picture_post_card(std::string_view request);

}  // namespace dorv
