/*
 * Checks BlObject and BLErrorList against the framework contract: the vtable position of every
 * virtual operation, and that calls made through IBLObject reach their overrides. It also covers
 * the "not supported" defaults, both lifetimes (including under concurrent counting), which
 * allocator memory and nodes return to, the base lock, and error recording. ProbeObject appends
 * the name of each override that ran to a string owned by the test. CountingAllocator counts its
 * calls, so a test sees which allocator a free reached. The BlObjectMemory fixture compares
 * VmVariantHelper::LiveCount before and after each test, so a node left unfreed fails that test.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "hostcontracts/bl_framework.h"
#include "hostcontracts/vmv_builder.h"
#include "hostcontracts/vmv_helper.h"
#include "hostcontracts/vmv_view.h"

namespace {

using blframework::BLErrorList;
using blframework::BlObject;
using blframework::IBLErrors;
using blframework::IBLObject;

// The index of a virtual operation in the vtable, read from its member
// pointer as the Itanium C++ ABI lays it out; -1 when not virtual.
template <typename F>
std::ptrdiff_t VtableIndex(F member) {
  // Rep mirrors the two words of a member-function pointer under the Itanium ABI: a
  // pointer-or-offset word and a this-adjustment. The static_assert stops the build where a member
  // pointer has another size.
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  } rep;
  static_assert(sizeof(F) == sizeof(Rep));
  std::memcpy(&rep, &member, sizeof rep);
#if defined(__arm__) || defined(__aarch64__)
  // On ARM the virtual flag is the low bit of adj, and ptr holds the vtable byte offset itself, so
  // dividing by the entry size gives the index.
  if ((rep.adj & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>(rep.ptr / sizeof(void*));
#else
  // Elsewhere a virtual member pointer stores its vtable byte offset plus 1, while a real function
  // address is even, so a clear low bit means non-virtual. Example on x86-64: entry 19 is stored
  // as 19*8+1 = 153, and (153-1)/8 gives 19 back.
  if ((rep.ptr & 1) == 0) return -1;
  return static_cast<std::ptrdiff_t>((rep.ptr - 1) / sizeof(void*));
#endif
}

TEST(BlObjectLayout, VirtualOperationsSitInTheFrameworkSlots) {
  // The destructor holds slot 0, which the ABI lays out as two entries
  // (complete and deleting), so framework slot n is vtable entry n + 1.
  struct Row {
    const char* name;
    std::ptrdiff_t entry;
    int slot;
  };
  // Each row pairs a framework slot with the entry it must occupy. Example: InitInstance is slot
  // 1, so it must be entry 2, with entries 0 and 1 taken by the two destructor entries.
  const Row rows[] = {
      {"InitInstance", VtableIndex(&IBLObject::InitInstance), 1},
      {"UninitInstance", VtableIndex(&IBLObject::UninitInstance), 2},
      {"IsInitialized", VtableIndex(&IBLObject::IsInitialized), 3},
      {"GetBOName", VtableIndex(&IBLObject::GetBOName), 4},
      {"IsActionAllowedForUserType", VtableIndex(&IBLObject::IsActionAllowedForUserType), 5},
      {"NotifyStateChange", VtableIndex(&IBLObject::NotifyStateChange), 6},
      {"AddRef", VtableIndex(&IBLObject::AddRef), 7},
      {"Release", VtableIndex(&IBLObject::Release), 8},
      {"AssignAllocator", VtableIndex(&IBLObject::AssignAllocator), 9},
      {"GetAlloc", VtableIndex(&IBLObject::GetAlloc), 10},
      {"GetFree", VtableIndex(&IBLObject::GetFree), 11},
      {"Alloc", VtableIndex(&IBLObject::Alloc), 12},
      {"Free", VtableIndex(&IBLObject::Free), 13},
      {"AllocChars", VtableIndex(&IBLObject::AllocChars), 14},
      {"AllocWideChars", VtableIndex(&IBLObject::AllocWideChars), 15},
      {"Lock", VtableIndex(&IBLObject::Lock), 16},
      {"Unlock", VtableIndex(&IBLObject::Unlock), 17},
      {"GetPropertiesEx", VtableIndex(&IBLObject::GetPropertiesEx), 18},
      {"SetPropertiesEx", VtableIndex(&IBLObject::SetPropertiesEx), 19},
      {"SetPropertiesBeginEx", VtableIndex(&IBLObject::SetPropertiesBeginEx), 20},
      {"SetPropertiesEndEx", VtableIndex(&IBLObject::SetPropertiesEndEx), 21},
      {"InvokeMethod", VtableIndex(&IBLObject::InvokeMethod), 22},
      {"GetBusinessObjectContract", VtableIndex(&IBLObject::GetBusinessObjectContract), 23},
      {"SendMsgUnauth", VtableIndex(&IBLObject::SendMsgUnauth), 24},
      {"FreeVmVariant", VtableIndex(&IBLObject::FreeVmVariant), 25},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.entry, row.slot + 1);
  }
  // A derived object keeps the slots: its overrides replace entries, and
  // operations of its own come after the framework's.
  EXPECT_EQ(VtableIndex(&BlObject::GetPropertiesEx), 19);
  // Recording an error is the second operation of IBLErrors.
  EXPECT_EQ(VtableIndex(&IBLErrors::GetErrorCount), 0);
  EXPECT_EQ(VtableIndex(&IBLErrors::AddError), 1);
  EXPECT_EQ(VtableIndex(&IBLErrors::GetError), 2);
}

// A business object that overrides some business slots and records which
// of its own operations ran.
class ProbeObject : public BlObject {
 public:
  // kOwnerDeletes is the default, so a probe can live on the stack: Release never deletes it.
  explicit ProbeObject(std::string* log, bool* destroyed = nullptr,
                       Lifetime lifetime = Lifetime::kOwnerDeletes)
      : BlObject(L"PROBE", lifetime), log_(log), destroyed_(destroyed) {}
  // The flag lets lifetime tests see that deletion through a base pointer ran this derived
  // destructor.
  ~ProbeObject() override {
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  // Each override appends its own name to the log. The dispatch test compares only the log, not
  // the returned values.
  long InitInstance(const VmVariant*) override { return Note("InitInstance", 11); }
  long UninitInstance(const VmVariant*) override { return Note("UninitInstance", 12); }
  bool IsInitialized() override { return Note("IsInitialized", 1) != 0; }
  long IsActionAllowedForUserType(blframework::tagEP_USER_TYPE, const wchar_t*,
                                  int* allowed) override {
    *allowed = 1;
    return Note("IsActionAllowedForUserType", 0);
  }
  // The node is built with the object's current allocator, so the caller must free it through
  // FreeVmVariant.
  void GetPropertiesEx(const wchar_t*, const VmVariant*, VmVariant** out, IBLErrors&) override {
    Note("GetPropertiesEx", 0);
    *out = VmvInt(L"answer", 18).BuildNewVmVariant(GetAlloc());
  }
  void SetPropertiesEndEx(std::uint64_t*, bool commit, IBLErrors&) override {
    Note(commit ? "SetPropertiesEndEx(commit)" : "SetPropertiesEndEx", 0);
  }
  void InvokeMethod(const char* method, const VmVariant*, VmVariant**, IBLErrors&) override {
    // The method name is appended, so the log also shows the argument arrived intact.
    Note((std::string("InvokeMethod:") + method).c_str(), 0);
  }

 private:
  long Note(const char* what, long result) {
    *log_ += what;
    return result;
  }
  std::string* log_;
  bool* destroyed_;
};

TEST(BlObjectDispatch, EachSlotCalledThroughTheInterfaceReachesItsImplementation) {
  std::string log;
  ProbeObject probe(&log);
  IBLObject* object = &probe;
  BLErrorList errors;
  struct Row {
    const char* name;
    std::function<std::string(IBLObject*)> call;
    std::string expected;  // what the call observed
  };
  // logged clears the log before the call and returns what the probe logged during that call
  // alone, so each row sees only its own effect.
  auto logged = [&](std::function<void(IBLObject*)> call) {
    return [&log, call](IBLObject* o) {
      log.clear();
      call(o);
      return log;
    };
  };
  // Rows run in order against one probe. AddRef takes the count from 1 to 2, and the Release row
  // then expects 1, so reordering these rows changes their expected texts.
  const Row rows[] = {
      {"InitInstance", logged([](IBLObject* o) { o->InitInstance(nullptr); }), "InitInstance"},
      {"UninitInstance", logged([](IBLObject* o) { o->UninitInstance(nullptr); }),
       "UninitInstance"},
      {"IsInitialized", logged([](IBLObject* o) { o->IsInitialized(); }), "IsInitialized"},
      {"GetBOName", [](IBLObject* o) { return std::string(o->GetBOName(), o->GetBOName() + 5); },
       "PROBE"},
      {"IsActionAllowedForUserType", logged([](IBLObject* o) {
         int allowed = 0;
         o->IsActionAllowedForUserType(blframework::EP_USER_TYPE_LIMITED, L"X", &allowed);
       }),
       "IsActionAllowedForUserType"},
      {"NotifyStateChange",
       logged([](IBLObject* o) { o->NotifyStateChange(blframework::BL_STATE_STARTED, 0); }), ""},
      {"AddRef", [](IBLObject* o) { return std::to_string(o->AddRef()); }, "2"},
      {"Release", [](IBLObject* o) { return std::to_string(o->Release()); }, "1"},
      {"GetAlloc",
       [](IBLObject* o) { return std::string(o->GetAlloc() == BLAlloc() ? "BLAlloc" : "other"); },
       "BLAlloc"},
      {"GetFree",
       [](IBLObject* o) {
         return std::string(o->GetFree() == static_cast<blframework::BLFreeFunction>(&BLFree)
                                ? "BLFree"
                                : "other");
       },
       "BLFree"},
      {"GetPropertiesEx",
       [&](IBLObject* o) {
         log.clear();
         VmVariant* out = nullptr;
         o->GetPropertiesEx(L"/p", nullptr, &out, errors);
         // The node is read before it is freed through the object, which returns it to the
         // allocator that built it.
         std::string seen = log + "=" + std::to_string(VmvView(out).Int());
         o->FreeVmVariant(out);
         return seen;
       },
       "GetPropertiesEx=18"},
      {"SetPropertiesEx (base default)",
       [&](IBLObject* o) {
         // SetPropertiesEx is not overridden, so exactly one recorded error shows the slot reached
         // BlObject's default.
         errors.Clear();
         o->SetPropertiesEx(L"/p", nullptr, nullptr, errors);
         return std::to_string(errors.GetErrorCount());
       },
       "1"},
      {"SetPropertiesEndEx",
       logged([&](IBLObject* o) { o->SetPropertiesEndEx(nullptr, true, errors); }),
       "SetPropertiesEndEx(commit)"},
      {"InvokeMethod",
       logged([&](IBLObject* o) { o->InvokeMethod("Run", nullptr, nullptr, errors); }),
       "InvokeMethod:Run"},
      {"SendMsgUnauth",
       [&](IBLObject* o) { return std::to_string(o->SendMsgUnauth(nullptr, nullptr, errors)); },
       std::to_string(blframework::kBLStatusNotSupported)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(object), row.expected);
  }
}

TEST(BlObjectDefaults, BusinessOperationsNotOverriddenAnswerNotSupported) {
  BlObject object(L"BARE", BlObject::Lifetime::kOwnerDeletes);
  constexpr long kNotSupported = blframework::kBLStatusNotSupported;
  EXPECT_EQ(object.InitInstance(nullptr), kNotSupported);
  EXPECT_EQ(object.UninitInstance(nullptr), kNotSupported);
  EXPECT_FALSE(object.IsInitialized());

  int allowed = 7;
  EXPECT_EQ(object.IsActionAllowedForUserType(blframework::EP_USER_TYPE_DEFAULT, L"A", &allowed),
            kNotSupported);
  EXPECT_EQ(allowed, 0) << "an object that cannot answer refuses";
  EXPECT_EQ(object.IsActionAllowedForUserType(blframework::EP_USER_TYPE_DEFAULT, L"A", nullptr),
            blframework::kBLStatusInvalidArgument);

  BLErrorList errors;
  // The sentinel gives *out a known non-null value, so the test can tell that no default wrote to
  // it.
  VmVariant sentinel{};
  VmVariant* out = &sentinel;
  std::uint64_t handle = 0;
  object.GetPropertiesEx(L"/", nullptr, &out, errors);
  object.SetPropertiesEx(L"/", nullptr, nullptr, errors);
  object.SetPropertiesBeginEx(&handle, errors);
  object.SetPropertiesEndEx(&handle, true, errors);
  object.InvokeMethod("Any", nullptr, &out, errors);
  object.GetBusinessObjectContract(L"PROPERTIES", &out, errors);
  EXPECT_EQ(out, &sentinel) << "outputs are left untouched";
  // Six business operations were called, and each default records exactly one error.
  ASSERT_EQ(errors.GetErrorCount(), 6u);
  for (const auto& entry : errors.entries()) {
    // BLErrorFromStatus(50): 50 is 0x32, which ORed into 0xC0130000 gives 0xC0130032.
    EXPECT_EQ(entry.code, 0xC0130032u);
    EXPECT_EQ(entry.message, L"Not implemented");
  }

  // Unauthenticated messages: a status, a null output, nothing reported.
  errors.Clear();
  out = &sentinel;
  EXPECT_EQ(object.SendMsgUnauth(nullptr, &out, errors), kNotSupported);
  EXPECT_EQ(out, nullptr);
  EXPECT_TRUE(errors.empty());

  EXPECT_STREQ(object.GetBOName(), L"BARE");
  // A temporary built with a null name reports the empty text rather than null.
  EXPECT_STREQ(BlObject(nullptr, BlObject::Lifetime::kOwnerDeletes).GetBOName(), L"");
}

TEST(BlObjectLifetime, LastReleaseDeletesACountedObject) {
  std::string log;
  bool destroyed = false;
  // A new object starts with the creator's count of 1.
  IBLObject* object = new ProbeObject(&log, &destroyed, BlObject::Lifetime::kLastReleaseDeletes);
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_FALSE(destroyed);
  // The Release that reaches 0 deletes the object, so it must not be used after this line.
  EXPECT_EQ(object->Release(), 0);
  EXPECT_TRUE(destroyed) << "deleted through the virtual destructor";
}

TEST(BlObjectLifetime, ReleaseNeverFreesAnObjectItsModuleDeletes) {
  std::string log;
  bool destroyed = false;
  auto* probe = new ProbeObject(&log, &destroyed, BlObject::Lifetime::kOwnerDeletes);
  IBLObject* object = probe;
  EXPECT_EQ(object->AddRef(), 2);
  EXPECT_EQ(object->Release(), 1);
  // Unbalanced releases stop at the creator's reference.
  EXPECT_EQ(object->Release(), 1);
  EXPECT_EQ(object->Release(), 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(probe->RefCount(), 1);
  // The module's release function deletes it through the interface.
  delete object;
  EXPECT_TRUE(destroyed);
}

TEST(BlObjectLifetime, CountStaysExactUnderConcurrentAddRefAndRelease) {
  for (auto lifetime :
       {BlObject::Lifetime::kOwnerDeletes, BlObject::Lifetime::kLastReleaseDeletes}) {
    SCOPED_TRACE(lifetime == BlObject::Lifetime::kOwnerDeletes ? "owner deletes" : "counted");
    std::string log;
    bool destroyed = false;
    auto* object = new ProbeObject(&log, &destroyed, lifetime);
    std::vector<std::thread> threads;
    // Each thread pairs an AddRef with a following Release, so the count never falls below 1 and
    // the counted object is never deleted mid-run. Four threads of 20000 pairs end at exactly 1
    // only if no update is lost.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([object] {
        for (int i = 0; i < 20000; ++i) {
          object->AddRef();
          object->Release();
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_FALSE(destroyed);
    if (lifetime == BlObject::Lifetime::kOwnerDeletes) {
      delete object;
    } else {
      // The creator's own Release of the counted object reaches 0 and deletes it.
      EXPECT_EQ(object->Release(), 0);
    }
    EXPECT_TRUE(destroyed);
  }
}

// Counts what it hands out and gives back, so a test sees which allocator a
// free reached.
class CountingAllocator final : public blframework::IBLAllocator {
 public:
  void* Alloc(std::size_t size) override {
    ++allocs;
    // With fail set, the call is still counted but returns null, so tests can drive the failure
    // path.
    return fail ? nullptr : ::operator new(size);
  }
  void Free(void* memory) override {
    ++frees;
    ::operator delete(memory);
  }
  int allocs = 0;
  int frees = 0;
  bool fail = false;
};

class BlObjectMemory : public ::testing::Test {
 protected:
  // The snapshot lets TearDown require that every node built during the test was freed.
  void SetUp() override { liveBefore_ = VmVariantHelper::LiveCount(); }
  void TearDown() override { EXPECT_EQ(VmVariantHelper::LiveCount(), liveBefore_); }

  BlObject object_{L"MEM", BlObject::Lifetime::kOwnerDeletes};
  CountingAllocator counting_;
  std::size_t liveBefore_ = 0;
};

TEST_F(BlObjectMemory, NodesBuiltWithTheAssignedAllocatorAreFreedThroughIt) {
  EXPECT_EQ(object_.GetAlloc(), BLAlloc()) << "the framework's allocator by default";
  object_.AssignAllocator(&counting_);
  ASSERT_EQ(object_.GetAlloc(), &counting_);

  VmVariant* node = VmvList(L"L", VmvString(L"s", L"text")).BuildNewVmVariant(object_.GetAlloc());
  ASSERT_NE(node, nullptr);
  // The list and its string child are built into one block, so the allocator is called once.
  EXPECT_EQ(counting_.allocs, 1) << "one self-contained block";
  // Assigning another allocator later does not change where the node goes.
  object_.AssignAllocator(nullptr);
  EXPECT_EQ(object_.GetAlloc(), BLAlloc());
  // The node still reaches counting_ although the current allocator is BLAlloc(), because it
  // remembers the allocator that built it.
  EXPECT_EQ(object_.FreeVmVariant(node), 0);
  EXPECT_EQ(counting_.frees, 1);

  // GetFree frees the same way.
  object_.AssignAllocator(&counting_);
  VmVariant* other = VmvInt(L"i", 3).BuildNewVmVariant(object_.GetAlloc());
  // The function from GetFree returns true once it has freed the node, again through counting_.
  EXPECT_TRUE(object_.GetFree()(other));
  EXPECT_EQ(counting_.frees, 2);
}

TEST_F(BlObjectMemory, FreeVmVariantRefusesWhatIsNotALiveNode) {
  VmVariant* node = VmvInt(L"i", 1).BuildNewVmVariant(object_.GetAlloc());
  VmVariant onStack{};
  wchar_t* text = VmVariantHelper::NewString(L"text");
  struct Case {
    const char* name;
    VmVariant* pointer;
    long expected;
  };
  // Rows run in order: the second frees again the node the first row freed, so it must be refused.
  const Case cases[] = {
      {"live node", node, 0},
      {"same node again", node, blframework::kBLStatusInvalidArgument},
      {"null", nullptr, 0},
      {"not built by the library", &onStack, blframework::kBLStatusInvalidArgument},
      {"inside a block", reinterpret_cast<VmVariant*>(text + 1),
       blframework::kBLStatusInvalidArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(object_.FreeVmVariant(c.pointer), c.expected);
  }
  // The case above refused the inner pointer, so the string is still live here. The first BLFree
  // frees it and the second finds nothing.
  EXPECT_TRUE(BLFree(text));
  EXPECT_FALSE(BLFree(text)) << "already freed";
  EXPECT_TRUE(BLFree(nullptr));
}

TEST_F(BlObjectMemory, RawMemoryGoesBackToTheAllocatorThatGaveIt) {
  object_.AssignAllocator(&counting_);
  // Three blocks come from counting_: 64 bytes, 5 chars, and a zero wide count rounded up to one
  // character.
  void* block = object_.Alloc(64);
  char* chars = object_.AllocChars(5);
  wchar_t* wide = object_.AllocWideChars(0);
  ASSERT_NE(block, nullptr);
  ASSERT_NE(chars, nullptr);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::string(chars, 5), std::string(5, '\0')) << "zero-filled";
  EXPECT_EQ(wide[0], L'\0') << "a zero count still holds a terminator";
  EXPECT_EQ(counting_.allocs, 3);

  // The allocator is reset before freeing, so the three frees reaching counting_ show that the
  // registry, not the current allocator, chooses where each block goes.
  object_.AssignAllocator(nullptr);
  object_.Free(block);
  object_.Free(chars);
  object_.Free(wide);
  EXPECT_EQ(counting_.frees, 3) << "freed by the allocator that made each block";

  int onStack = 0;
  object_.Free(&onStack);  // not ours: ignored
  object_.Free(nullptr);
  object_.Free(block);  // already freed: ignored
  EXPECT_EQ(counting_.frees, 3);

  // Where wchar_t is wider than two bytes, this count exceeds max / sizeof(wchar_t), so the guard
  // returns null before any allocator is called.
  EXPECT_EQ(object_.AllocWideChars(std::numeric_limits<std::size_t>::max() / 2), nullptr);
  object_.AssignAllocator(&counting_);
  // With allocation failing, nothing is recorded, and AllocChars returns null without writing into
  // a block.
  counting_.fail = true;
  EXPECT_EQ(object_.Alloc(8), nullptr);
  EXPECT_EQ(object_.AllocChars(8), nullptr);
}

TEST(BlObjectLock, BaseLockIsReentrantAndExcludesOtherThreads) {
  BlObject object(L"LOCK", BlObject::Lifetime::kOwnerDeletes);
  std::vector<std::string> order;
  std::mutex orderMutex;
  auto note = [&](const char* what) {
    std::lock_guard<std::mutex> lock(orderMutex);
    order.emplace_back(what);
  };
  // The holder takes the lock twice before starting the other thread, so that thread waits at Lock
  // until both Unlocks have run.
  object.Lock();
  object.Lock();  // re-entered by the holder
  std::thread other([&] {
    object.Lock();
    note("other");
    object.Unlock();
  });
  // "holder inner" is noted before any Unlock. After one Unlock the lock is still held, so "holder
  // outer" is noted too. Only the second Unlock lets the other thread proceed, which fixes the
  // expected order.
  note("holder inner");
  object.Unlock();
  note("holder outer");
  object.Unlock();
  other.join();
  EXPECT_EQ(order, (std::vector<std::string>{"holder inner", "holder outer", "other"}));
}

TEST(BLErrorListTest, RecordsCodesAndMessagesThroughTheInterface) {
  BLErrorList list;
  IBLErrors& errors = list;
  EXPECT_EQ(errors.GetErrorCount(), 0u);
  errors.AddError(blframework::kBLErrorInvalidParameter, L"Invalid parameter");
  // 44 is 0x2C, so the code is 0xC013002C, and the null message is stored as the empty text.
  errors.AddError(blframework::BLErrorFromStatus(44), nullptr);
  errors.AddError(blframework::kBLErrorSchema, L"schema said no");
  ASSERT_EQ(errors.GetErrorCount(), 3u);

  const BLErrorList::Entry expected[] = {
      {0xC0130001u, L"Invalid parameter"}, {0xC013002Cu, L""}, {0xC01300FFu, L"schema said no"}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::uint32_t code = 0;
    const wchar_t* message = nullptr;
    ASSERT_TRUE(errors.GetError(i, &code, &message));
    // The returned pointer is copied into an Entry and compared through its defaulted ==, checking
    // code and text together.
    EXPECT_EQ((BLErrorList::Entry{code, message}), expected[i]);
  }
  std::uint32_t code = 99;
  // Index 3 equals the count, so it is out of range and the code output keeps its prior value.
  EXPECT_FALSE(errors.GetError(3, &code, nullptr));
  EXPECT_EQ(code, 99u) << "unchanged when out of range";
  // Both outputs may be null, and the call still reports that index 0 exists.
  EXPECT_TRUE(errors.GetError(0, nullptr, nullptr));
}

}  // namespace
