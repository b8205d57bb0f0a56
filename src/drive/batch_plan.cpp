#include "drive/batch_plan.h"

namespace orvo::drive {

namespace {

class Copy : public PlanRule {
 public:
  bool SkipsDotNames(Direction dir) const override { return dir == Direction::kUp; }
  bool ListsLocalDestination() const override { return false; }
  bool RemovesOrphans() const override { return false; }
  Decision ForFile(Direction, const Entry&, const Entry*, bool) const override {
    return {Decision::Kind::kTransfer, FileAction::kCopy, ""};
  }
  Decision ForFolder(Direction, const Entry&, const Entry*, bool) const override {
    return {Decision::Kind::kWalk, FileAction::kCopy, ""};
  }
};

}  // namespace

const PlanRule& CopyRule() {
  static const Copy rule;
  return rule;
}

}  // namespace orvo::drive
