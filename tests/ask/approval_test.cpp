/*
 * Checks how approving a stored project proposal turns it into files on disk, and how a refusal
 * treats the approval. The fixture plants one pending proposal in a guarded slot, and approve()
 * runs approve_action against that slot, the gate, the generation counter and the fixture's clock
 * and folder switch. A test steers the outcome by changing those fields between calls, then looks
 * at the returned text, the slot, the gate and the temporary folder.
 */
#include "ask/approval.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_folder.h"

namespace dorv {
namespace {

constexpr std::uint64_t kCreated = 1'800'000'000'000;

class ApprovalTest : public ::testing::Test {
 protected:
  void SetUp() override { propose(actions::Project{"site", {{"index.html", "<p>hi</p>"}}}); }

  // Replaces whatever the slot holds, so a test can plant another action over the one SetUp
  // stored. Its generation is 5, equal to the starting generation_, so the proposal is current
  // until a test raises the counter.
  void propose(Action action) {
    Proposal proposal{.id = "proposal-1", .task_id = "t", .revision = 5, .summary = "s", .action = std::move(action)};
    **pending_.lock() = std::make_shared<PendingAction>(
        PendingAction{.proposal = std::move(proposal), .created_at = kCreated, .generation = 5});
  }

  Result<std::string> approve(std::string_view id) {
    const ApprovalRuntime runtime{
        .task_gate = gate_,
        .task_generation = generation_,
        .pending_action = pending_,
        .clock = [this] { return now_; },
        .projects_folder = [this]() -> std::optional<std::filesystem::path> {
          if (!documents_) return std::nullopt;
          return temp_.path() / "Dorv Projects";
        },
    };
    return approve_action(runtime, id);
  }

  bool pending() { return **pending_.lock() != nullptr; }

  test::TempFolder temp_{"dorv-approval"};
  TaskGate gate_;
  std::atomic<std::uint64_t> generation_{5};
  Guarded<std::shared_ptr<PendingAction>> pending_;
  std::uint64_t now_ = kCreated;
  bool documents_ = true;
};

TEST_F(ApprovalTest, AnApprovedProjectIsWrittenAndTheTextNamesItsFolder) {
  now_ = kCreated + kProposalMaxAgeMs;  // exactly ten minutes is still fresh
  auto text = approve("proposal-1");
  ASSERT_TRUE(text.has_value()) << text.error();
  const std::string lead = "Project files saved to:\n";
  const std::string tail =
      "\n\nOpen index.html in your browser. Files were written, but the generated website has not been "
      "automatically executed or tested. No existing project was overwritten.";
  ASSERT_TRUE(text->starts_with(lead) && text->ends_with(tail)) << *text;
  // The test does not know the folder's name in advance: it takes what stands between the fixed
  // lead and tail. The assertion above must hold first, or the lengths subtracted here would not
  // fit the text.
  const std::filesystem::path folder(text->substr(lead.size(), text->size() - lead.size() - tail.size()));
  EXPECT_EQ(folder.parent_path(), temp_.path() / "Dorv Projects");
  std::ifstream in(folder / "index.html");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<p>hi</p>");
  EXPECT_FALSE(pending());
  EXPECT_FALSE(gate_.is_taken());

  auto twice = approve("proposal-1");
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error(), "No pending action");
}

TEST_F(ApprovalTest, EveryRefusalAfterTheGateConsumesTheApproval) {
  struct Case {
    const char* name;
    std::string id;
    std::uint64_t now;
    std::uint64_t generation;
    bool documents;
    std::optional<Action> action;
    std::string message;
  };
  const std::string expired = "Approval expired or changed. Capture the screen again.";
  const std::vector<Case> cases = {
      {"other id", "proposal-2", kCreated, 5, true, std::nullopt, expired},
      {"one millisecond too old", "proposal-1", kCreated + kProposalMaxAgeMs + 1, 5, true, std::nullopt, expired},
      {"a newer task began", "proposal-1", kCreated, 6, true, std::nullopt, expired},
      {"not a project", "proposal-1", kCreated, 5, true, Action(actions::Openurl{"https://example.com"}),
       "Invalid action"},
      {"a project the rules refuse", "proposal-1", kCreated, 5, true,
       Action(actions::Project{"site", {{"../escape.html", "x"}}}), "Invalid action"},
      {"no Documents folder", "proposal-1", kCreated, 5, false, std::nullopt, "Cannot locate Documents"},
  };
  for (const auto& c : cases) {
    // The case before has used up its proposal, so a fresh one is planted. SetUp resets nothing
    // else, which is why clock, generation and folder switch are all assigned from the case.
    SetUp();
    if (c.action) propose(*c.action);
    now_ = c.now;
    generation_ = c.generation;
    documents_ = c.documents;
    auto result = approve(c.id);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    EXPECT_FALSE(pending()) << c.name;
    // Asks with the right id even where the case used a wrong one, so the message proves an empty
    // slot, not a second mismatch.
    auto again = approve("proposal-1");
    EXPECT_EQ(again.error(), "No pending action") << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(temp_.path() / "Dorv Projects"));
}

TEST_F(ApprovalTest, ABusyGateKeepsTheApprovalForLater) {
  {
    // Keeps the gate taken until this block closes; the approval after it needs both the freed
    // gate and the kept proposal.
    auto held = gate_.try_acquire();
    auto busy = approve("proposal-1");
    ASSERT_FALSE(busy.has_value());
    EXPECT_EQ(busy.error(), "Another operation is running");
    EXPECT_TRUE(pending());
  }
  EXPECT_TRUE(approve("proposal-1").has_value());
}

}  // namespace
}  // namespace dorv
