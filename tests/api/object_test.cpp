// Handles, the release protocol, live lists and parent links, over a small
// tree of test implementation classes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "orvane/object.h"

namespace orvane {
// Stands before the first use of NodeImpl as a handle's implementation; the matching
// ORVANE_DEFINE_IMPL follows once the class is complete.
ORVANE_DECLARE_IMPL(NodeImpl)
}

namespace {

using orvane::Objects;
using orvane::Property;
using orvane::detail::Impl;

// Records the release calls in the order they happen. The static list is created on first use and
// lives for the whole process, so SetUp has to clear it.
std::vector<std::string>& events() {
  static std::vector<std::string> log;
  return log;
}

// Breaks a cycle: NodeImpl keeps a vector of Node, and Node derives from a template over NodeImpl.
class Node;

}  // namespace

namespace orvane::detail {

// A tree node: a name, a child list, and a property answered from a map.
class NodeImpl : public Impl {
 public:
  // The parent link, id and settings arrive in a ready-made Impl and are copied into the base. The
  // list is made at once, so children_ is never null after construction.
  NodeImpl(Impl base, std::string name) : Impl(base), name_(std::move(name)), children_(std::make_shared<List>()) {}
  void releaseChildren() override;
  // Returns a failure code on purpose: the release tests show that the handle is emptied and the
  // object invalidated all the same.
  int releaseAPI() override {
    events().push_back("releaseAPI " + name_);
    return -5;
  }

  using List = std::vector<::Node>;
  std::string name_;
  // Shared with the views handed out by children(), which is what lets a view outlive this object.
  std::shared_ptr<List> children_;
  // The one answer for every property id; unset, it means the property is not available.
  std::optional<Property> answer_;
};

}  // namespace orvane::detail

ORVANE_DEFINE_IMPL(NodeImpl)

namespace {

using orvane::detail::NodeImpl;

// Copies of a Node share one NodeImpl. The tests use this to look at an object through one handle
// after another has been released or emptied.
class Node : public orvane::Object<NodeImpl> {
 public:
  Node() = default;
  Node(Impl base, const std::string& name) : Object(std::make_shared<NodeImpl>(base, name)) {}

  std::optional<Property> getProperty(int) const override { return impl_ ? impl_->answer_ : std::nullopt; }

  // Appends a child, whatever its id, as creating calls do.
  Node add(const std::string& name, int id) {
    // The child gets a plain pointer to its parent, which does not keep the parent alive. The
    // handle must not be empty, since impl_ is used without a check.
    Node child(Impl(impl_.get(), id, 3), name);
    // Listed whatever the id, so a child with a negative id takes a place in the list as well.
    impl_->children_->push_back(child);
    return child;
  }
  // Gives a view on the same list, not a snapshot; an empty handle gets a new empty list.
  Objects<Node> children() const { return impl_ ? Objects<Node>(impl_->children_) : Objects<Node>(); }
};

}  // namespace

// Defined only here because removing elements needs the complete Node type. The list object itself
// stays and is emptied in place, so existing views see it shrink. Children that no other handle
// holds are destroyed by this.
void orvane::detail::NodeImpl::releaseChildren() {
  events().push_back("releaseChildren " + name_);
  while (!children_->empty()) children_->pop_back();
}

namespace {

class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { events().clear(); }
  Node root{Impl(nullptr, 0, 0), "root"};
};

TEST_F(ObjectTest, FailedCreationGivesAListedInvalidHandle) {
  // The negative id marks a failed creation; the handle is not empty, so the code can still be
  // read through getImpl().
  Node failed = root.add("failed", ORV_InvalidArgValue);
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.getImpl()->getId(), ORV_InvalidArgValue);
  EXPECT_EQ(root.children().size(), 1u);
  EXPECT_TRUE(root.add("zero", 0)) << "id 0 is valid";
}

TEST_F(ObjectTest, ReleaseEmptiesTheHandleAndInvalidatesTheObject) {
  Node child = root.add("child", 4);
  child.add("grandchild", 1);
  // A second handle to the same object, needed to look at it once release() has emptied the first.
  Node copy = child;
  child.release();
  EXPECT_EQ(child.getImpl(), nullptr);
  EXPECT_FALSE(child);
  ASSERT_NE(copy.getImpl(), nullptr);
  // False for another reason than child: this handle still has an object, but the id of that
  // object is no longer valid.
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.getImpl()->getId(), ORV_InvalidObject);
  EXPECT_EQ(copy.getImpl()->getParent(), nullptr);
  EXPECT_EQ(copy.getImpl()->getSettings(), 0u);
  EXPECT_EQ(copy.children().size(), 0u);
  // Children go before the object's own release call. There is no entry for the grandchild: it is
  // dropped from the list, not released in turn.
  EXPECT_EQ(events(), (std::vector<std::string>{"releaseChildren child", "releaseAPI child"}));
  EXPECT_EQ(root.children().size(), 1u) << "a released object stays listed";

  events().clear();
  copy.release();
  EXPECT_TRUE(events().empty()) << "an invalid object is not released again";
  EXPECT_EQ(copy.getImpl(), nullptr);
}

TEST_F(ObjectTest, ReleasingAFailedObjectOnlyEmptiesTheHandle) {
  Node failed = root.add("failed", ORV_InvalidDevice);
  failed.release();
  EXPECT_TRUE(events().empty());
  // The original error code survives; release() does not replace it with ORV_InvalidObject.
  EXPECT_EQ(root.children()[0].getImpl()->getId(), ORV_InvalidDevice);
  Node().release();  // an empty handle: nothing happens
}

TEST_F(ObjectTest, ChildrenKeptByOtherHandlesKeepTheirIdsAndParentOnRelease) {
  Node child = root.add("child", 2);
  Node grandchild = child.add("grandchild", 9);
  // Keeps the released object in existence; the parent link checked below points to it.
  Node keep = child;
  child.release();
  EXPECT_EQ(grandchild.getImpl()->getId(), 9);
  EXPECT_EQ(grandchild.getImpl()->getParent(), keep.getImpl().get());
  EXPECT_EQ(keep.getImpl()->getParent(), nullptr) << "the walk upward ends at the released object";
}

// Destroying a parent clears the link in its children, so getParent() gives null instead of a
// dangling pointer.
TEST_F(ObjectTest, AChildLosesItsParentLinkWhenTheParentIsDestroyed) {
  Node child = root.add("child", 1);
  Node grandchild = child.add("grandchild", 1);
  child = Node();
  ASSERT_NE(grandchild.getImpl()->getParent(), nullptr) << "the root's list still holds the parent";
  // The root's release drops its list, the only owner of the parent.
  root.release();
  EXPECT_EQ(grandchild.getImpl()->getParent(), nullptr);
  EXPECT_EQ(grandchild.getImpl()->getId(), 1);
}

TEST_F(ObjectTest, AChildDroppedFromTheListsLosesItsParentLinkLater) {
  Node child = root.add("child", 1);
  Node grandchild = child.add("grandchild", 1);
  root.getImpl()->releaseChildren();   // the child leaves the root's list
  child.getImpl()->releaseChildren();  // the grandchild leaves the child's list
  // Leaving the list does not cut the link; only the end of the parent does. Clearing it therefore
  // cannot rely on walking the child list, which is already empty here.
  EXPECT_EQ(grandchild.getImpl()->getParent(), child.getImpl().get());
  child = Node();  // the parent goes; no list holds the grandchild any more
  EXPECT_EQ(grandchild.getImpl()->getParent(), nullptr);
}

TEST_F(ObjectTest, CopiedBaseValuesDoNotTakeTheSourcesChildren) {
  Node child = root.add("child", 1);
  // Slices the NodeImpl down to its Impl part, which includes the parent link and the id.
  Impl copy(*child.getImpl());  // a copy of the child's base values
  EXPECT_EQ(copy.getParent(), root.getImpl().get());
  EXPECT_EQ(copy.getId(), 1);
  // Declared after its parent, so it is destroyed first when the test ends.
  Impl grandchild(&copy, 0, 0);
  EXPECT_EQ(grandchild.getParent(), &copy);
  child = Node();
  EXPECT_EQ(grandchild.getParent(), &copy) << "the copy, not the child, is the parent";
}

TEST_F(ObjectTest, ViewsAreLive) {
  // Taken while the list is empty and never renewed; the later checks on it see each change made
  // through root.
  Objects<Node> before = root.children();
  EXPECT_FALSE(before);
  root.add("a", 0);
  EXPECT_TRUE(before);
  EXPECT_EQ(before.size(), 1u);
  root.getImpl()->releaseChildren();
  EXPECT_EQ(before.size(), 0u);

  root.add("b", 0);
  Objects<Node> view = root.children();
  root = Node();
  EXPECT_EQ(view.size(), 1u) << "the view keeps the list after its parent is gone";
  EXPECT_TRUE(view[0]);
}

TEST_F(ObjectTest, ElementAccessOutsideTheListGivesAnEmptyHandle) {
  root.add("a", 0);
  root.add("b", 1);
  const Objects<Node> view = root.children();
  // Covers both ends of the int range, so the bounds check must not overflow or lose the sign.
  for (int index : {-1, 2, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(view.at(index).getImpl(), nullptr) << index;
  EXPECT_EQ(view[1].getImpl()->getId(), 1);
  EXPECT_EQ(Node().children().size(), 0u);
  EXPECT_NE(Node().children().getList(), Node().children().getList()) << "a fresh list for each empty handle";
}

TEST_F(ObjectTest, IterationSeesElementsAddedWhileWalking) {
  root.add("0", 0);
  std::vector<int> seen;
  // The element is copied out of the list. Appending may move the vector's storage, which would
  // leave a reference into it dangling.
  for (Node node : root.children()) {
    seen.push_back(node.getImpl()->getId());
    // Ids 1, 2 and 3 are added on the first three visits; on the fourth, seen.size() is 4 and the
    // growth stops, which ends the loop.
    if (seen.size() < 4) root.add("next", static_cast<int>(seen.size()));  // grows the list being walked
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(ObjectTest, IterationEndsWhenTheListIsEmptiedWhileWalking) {
  for (int i = 0; i < 5; ++i) root.add("n", i);
  int visits = 0;
  // The end has to be judged against the current size on each step: after the first visit four
  // planned elements no longer exist.
  for (Node node : root.children()) {
    ++visits;
    root.getImpl()->releaseChildren();
    EXPECT_TRUE(node) << "the element was copied out before the list was emptied";
  }
  EXPECT_EQ(visits, 1);
}

TEST_F(ObjectTest, GetPropReadsTheAlternativeOrAValueInitialisedOne) {
  // An empty handle answers nothing, and getProp turns that into the empty or zero value of the
  // requested type.
  Node empty;
  EXPECT_EQ(empty.getProp<std::string>(RP_Name), "");
  EXPECT_EQ(empty.getProp<int64_t>(RP_Size), 0);
  EXPECT_EQ(empty.getProp<double>(RP_ElapsedTime), 0.0);
  EXPECT_TRUE(empty.getProp<std::vector<int64_t>>(RP_Shape).empty());

  root.getImpl()->answer_ = Property(std::string("x"));
  EXPECT_EQ(root.getProp<std::string>(RP_Name), "x");
  // A present value of another type is not converted or replaced by a default: it throws.
  EXPECT_THROW(root.getProp<int64_t>(RP_Name), std::bad_variant_access);
}

// Compares identity, not content: two handles are equal when they refer to the same object, and
// two empty handles are equal.
TEST_F(ObjectTest, InequalityComparesTheObjects) {
  Node same = root;
  Node other = root.add("other", 0);
  EXPECT_FALSE(root != same);
  EXPECT_TRUE(root != other);
  EXPECT_TRUE(root != Node());
  EXPECT_FALSE(Node() != Node());
}

// Pins the position of each type in the variant, so that code relying on index() notices a
// reordering.
TEST(PropertyVariant, AlternativesKeepTheirOrder) {
  EXPECT_EQ(Property(int64_t{1}).index(), 0u);
  EXPECT_EQ(Property(1.0).index(), 1u);
  EXPECT_EQ(Property(std::string()).index(), 2u);
  EXPECT_EQ(Property(std::vector<std::string>()).index(), 3u);
  EXPECT_EQ(Property(std::vector<int64_t>()).index(), 4u);
  EXPECT_EQ(Property(std::vector<double>()).index(), 5u);
}

}  // namespace
