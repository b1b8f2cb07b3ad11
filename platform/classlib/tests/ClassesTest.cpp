/*
 * Checks component ownership: who frees whom, which notices are sent, how names are kept unique,
 * and how loading and designing flags travel. The probes write to two records: a shared
 * destruction log, which the fixture hooks up for the length of one test, and a list of notices
 * per probe. A test builds a small owner tree, triggers one event and then compares those records
 * with the expected order. Probes made with new belong to their owner once inserted, so a test
 * deletes by hand only roots and detached children.
 */
#include "platform/classlib/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classlib/ClasslibMessages.h"

namespace {

// Points at the running test's log between SetUp and TearDown and is null otherwise, so a probe
// destroyed outside a test writes nowhere.
std::vector<std::string>* gLog = nullptr;

// A component that logs its destruction and the notices it hears, and keeps one reference to
// another component that it clears when that one goes away.
class TProbe : public TComponent {
 public:
  explicit TProbe(TComponent* owner, std::string tag = {}) : TComponent(owner), tag_(std::move(tag)) {}
  ~TProbe() override {
    // A destructor body runs before the base destructor, so an owner logs itself before the
    // components that its base part then frees.
    if (gLog != nullptr) gLog->push_back("free " + tag_);
  }

  TComponent* Link = nullptr;
  std::vector<std::pair<TComponent*, TOperation>> Heard;
  int LoadedCalls = 0;
  bool LoadingSeenInLoaded = false;

  // Storing the pointer is enough for siblings; a target under another owner must also be asked to
  // report its end, or Link would dangle. Null just clears the link.
  void SetLink(TComponent* target) {
    Link = target;
    if (target != nullptr) target->FreeNotification(this);
  }

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    Heard.emplace_back(component, operation);
    // Only the address is compared: during a deletion the derived part of the component is already
    // gone, so it must not be used as its own class here.
    if (operation == opRemove && component == Link) Link = nullptr;
  }
  void Loaded() override {
    ++LoadedCalls;
    // Sampled before the base call, so it records the state in which Loaded was entered, whatever
    // the base does to it.
    LoadingSeenInLoaded = ComponentState().Contains(csLoading);
    TComponent::Loaded();
  }

 private:
  std::string tag_;
};

class ClassesTest : public ::testing::Test {
 protected:
  void SetUp() override { gLog = &log; }
  void TearDown() override { gLog = nullptr; }
  std::vector<std::string> log;
};

TEST_F(ClassesTest, OwnerFreesItsComponentsLastFirst) {
  auto* form = new TProbe(nullptr, "form");
  auto* a = new TProbe(form, "a");
  new TProbe(form, "b");
  new TProbe(a, "a1");
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(a->Owner(), form);
  EXPECT_EQ(a->ComponentIndex(), 0);
  EXPECT_EQ(form->Components(1)->ComponentIndex(), 1);
  EXPECT_EQ(form->ComponentIndex(), -1);
  delete form;
  // The form's children go in reverse order of insertion, b before a. Deleting a then frees a1,
  // which is why a1 comes last although it was created last.
  EXPECT_EQ(log, (std::vector<std::string>{"free form", "free b", "free a", "free a1"}));
}

TEST_F(ClassesTest, DeletingAComponentLeavesItsOwnerAndTellsTheOthers) {
  TProbe form(nullptr, "form");
  auto* a = new TProbe(&form, "a");
  auto* b = new TProbe(&form, "b");
  b->Link = a;  // siblings hear of each other through the owner, without FreeNotification
  // Construction already sent insert notices; clearing them leaves only what the deletion causes.
  a->Heard.clear();
  b->Heard.clear();
  form.Heard.clear();
  delete a;
  EXPECT_EQ(form.ComponentCount(), 1);
  EXPECT_EQ(form.Components(0), b);
  EXPECT_EQ(b->Link, nullptr);
  // The owner hears of the removal exactly once, even though the component is both leaving it and
  // being destroyed.
  ASSERT_EQ(form.Heard.size(), 1u);
  EXPECT_EQ(form.Heard[0].second, opRemove);
}

TEST_F(ClassesTest, FreeNotificationReachesAnotherTreeBothWays) {
  auto* formA = new TProbe(nullptr, "A");
  auto* formB = new TProbe(nullptr, "B");
  auto* grid = new TProbe(formA, "grid");
  auto* query = new TProbe(formB, "query");
  grid->SetLink(query);
  EXPECT_TRUE(query->ComponentState().Contains(csFreeNotification));
  delete formB;  // frees the query: the grid in the other tree drops its reference
  EXPECT_EQ(grid->Link, nullptr);

  auto* formC = new TProbe(nullptr, "C");
  auto* source = new TProbe(formC, "source");
  grid->SetLink(source);
  delete grid;  // the link is mutual: the source forgets the grid, nothing dangles
  source->Link = nullptr;
  delete formC;
  delete formA;
  // An owner logs before its children, so a grid still owned by formA would have logged after this
  // entry. The last place shows that the grid had really left.
  EXPECT_EQ(log.back(), "free A");
}

TEST_F(ClassesTest, InsertNoticeAndRemoveComponentKeepTheChild) {
  TProbe form(nullptr, "form");
  TProbe other(nullptr, "other");
  auto* child = new TProbe(&form, "child");
  ASSERT_FALSE(form.Heard.empty());
  EXPECT_EQ(form.Heard.back(), (std::pair<TComponent*, TOperation>{child, opInsert}));
  other.InsertComponent(child);  // moves it
  EXPECT_EQ(form.ComponentCount(), 0);
  EXPECT_EQ(child->Owner(), &other);
  // Removal only detaches: the child survives without an owner, and the test has to delete it.
  other.RemoveComponent(child);
  EXPECT_EQ(child->Owner(), nullptr);
  delete child;
  EXPECT_EQ(other.ComponentCount(), 0);
}

// A component that its neighbours recognise by class once it is complete.
class TRecognised : public TComponent {
 public:
  // The base constructor has already inserted the component, but at that time its dynamic type was
  // still TComponent. Repeating the notice from this body lets a dynamic_cast to TRecognised
  // succeed.
  explicit TRecognised(TComponent* owner) : TComponent(owner) { NotifyInserted(); }
};

class TSpotter : public TComponent {
 public:
  using TComponent::TComponent;
  int Recognised = 0;

 protected:
  void Notification(TComponent* component, TOperation operation) override {
    TComponent::Notification(component, operation);
    // Two insert notices arrive for one TRecognised: the cast fails on the first and succeeds on
    // the second, so the count ends at 1.
    if (operation == opInsert && dynamic_cast<TRecognised*>(component) != nullptr) ++Recognised;
  }
};

TEST_F(ClassesTest, NotifyInsertedLetsNeighboursSeeTheWholeObject) {
  TComponent form(nullptr);
  auto* spotter = new TSpotter(&form);
  new TRecognised(&form);
  EXPECT_EQ(spotter->Recognised, 1);  // the constructor's own notice saw only a TComponent
}

TEST_F(ClassesTest, NamesAreIdentifiersUniqueInTheOwnerIgnoringCase) {
  TProbe form(nullptr);
  auto* a = new TProbe(&form);
  auto* b = new TProbe(&form);
  a->SetName("Edit1");
  EXPECT_EQ(form.FindComponent("EDIT1"), a);
  // b is still unnamed at this point, yet an empty search must not find it.
  EXPECT_EQ(form.FindComponent(""), nullptr);
  a->SetName("EDIT1");  // its own name in another case
  EXPECT_EQ(a->Name(), "EDIT1");

  try {
    b->SetName("edit1");
    FAIL();
  } catch (const EComponentError& e) {
    // The message quotes the name as requested, not the existing spelling EDIT1.
    EXPECT_STREQ(e.what(), "A component named edit1 already exists");
  }
  struct Case {
    const char* name;
    bool valid;
  };
  // An identifier starts with a letter or underscore; spaces, hyphens and the bytes of a
  // double-byte character are refused.
  for (const Case& c : {Case{"_x9", true}, Case{"x", true}, Case{"9x", false}, Case{"a b", false},
                        Case{"a-b", false}, Case{"\x95\x5C", false}}) {
    EXPECT_EQ(IsValidIdent(c.name), c.valid) << c.name;
  }
  EXPECT_THROW(b->SetName("1abc"), EComponentError);
  // A refused name leaves the previous one in place, here the empty name.
  EXPECT_EQ(b->Name(), "");
  b->SetName("Edit2");
  b->SetName("");  // unnamed components may repeat
  auto* c = new TProbe(&form);
  EXPECT_EQ(c->Name(), "");

  // A component whose name the new owner already has stays where it was.
  TProbe other(nullptr);
  auto* clash = new TProbe(&other);
  clash->SetName("edit1");
  // The form already holds EDIT1. The clash has to be found before the component leaves its old
  // owner, otherwise a failed move would orphan it.
  EXPECT_THROW(form.InsertComponent(clash), EComponentError);
  EXPECT_EQ(clash->Owner(), &other);
}

TEST_F(ClassesTest, AComponentCannotOwnItsOwner) {
  TProbe form(nullptr);
  auto* panel = new TProbe(&form);
  // Accepting this would close a ring in which each component frees the other; owning itself is
  // the shortest such ring.
  EXPECT_THROW(panel->InsertComponent(&form), EComponentError);
  EXPECT_THROW(panel->InsertComponent(panel), EComponentError);
  // The form owns one component, so 0 is the only valid index.
  EXPECT_THROW(form.Components(5), EListError);
  try {
    form.Components(-1);
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
}

TEST_F(ClassesTest, LoadingBracketCallsLoadedWhileStillLoading) {
  TProbe c(nullptr);
  c.BeginLoading();
  EXPECT_TRUE(c.ComponentState().Contains(csLoading));
  // Ending the bracket calls Loaded first and clears csLoading afterwards, so overrides can still
  // tell that they run as part of loading.
  c.EndLoading();
  EXPECT_EQ(c.LoadedCalls, 1);
  EXPECT_TRUE(c.LoadingSeenInLoaded);
  EXPECT_FALSE(c.ComponentState().Contains(csLoading));
}

TEST_F(ClassesTest, DesigningAndDestroyingReachOwnedComponents) {
  TProbe form(nullptr);
  auto* a = new TProbe(&form);
  form.SetDesigning(true);
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  auto* b = new TProbe(&form);  // joins a designing owner
  EXPECT_TRUE(b->ComponentState().Contains(csDesigning));
  // The second argument false limits the change to the form itself; the owned component keeps its
  // flag.
  form.SetDesigning(false, false);
  EXPECT_FALSE(form.ComponentState().Contains(csDesigning));
  EXPECT_TRUE(a->ComponentState().Contains(csDesigning));
  // This only marks the tree: b is still alive and can be asked for its state.
  form.Destroying();
  EXPECT_TRUE(b->ComponentState().Contains(csDestroying));
}

TEST_F(ClassesTest, AssignWithoutAWayRaisesTheAssignError) {
  TProbe a(nullptr);
  TProbe b(nullptr);
  try {
    a.Assign(&b);
    FAIL();
  } catch (const EConvertError& e) {
    // The source is named first and the target second. TProbe is not registered, so its C++ name
    // appears, namespace included.
    EXPECT_STREQ(e.what(), "Cannot assign a (anonymous namespace)::TProbe to a (anonymous namespace)::TProbe");
  }
  try {
    a.Assign(nullptr);
    FAIL();
  } catch (const EConvertError& e) {
    // A null source is called nil. Searching backwards from position 0 tests the prefix only,
    // leaving the target's class name open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot assign a nil to a ", 0), 0u);
  }
  TComponent plain(nullptr);
  EXPECT_EQ(plain.ClassName(), "TComponent");  // registered name
}

}  // namespace
