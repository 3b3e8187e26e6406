#pragma once
// Accessibility checks of the real window with axe-core, once the page's motion has settled.
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/webdriver.h"

namespace dorv::test {

// axe-core's findings of serious or critical impact within `scope` (a script expression: the
// document, or an element of it) as "rule: targets" lines. Read once every transition and finite
// animation of the page has ended: a colour still fading in reads as too little contrast.
inline Result<Json> serious_axe_findings(WebDriverSession& page, const std::string& scope = "document") {
  std::ifstream file(DORV_AXE_SCRIPT);
  if (!file)
    return failure(std::string("axe-core is missing at ") + DORV_AXE_SCRIPT + " (npm ci in frontend/ installs it)");
  const std::string axe((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The page's policy allows no eval, so the library comes in as the script itself.
  return page.execute(axe + R"JS(
    ;const settling = document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime !== Infinity);
    await Promise.all(settling.map((a) => a.finished.catch(() => null)));
    const results = await axe.run()JS" +
                      scope + R"JS(, {resultTypes: ['violations']});
    return results.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
  )JS");
}

}  // namespace dorv::test
