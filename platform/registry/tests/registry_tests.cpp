/*
 * Exercises the registry store through its public calls: keys, values, links, transactions,
 * volatile keys, the event log and name folding. Each RegistryTest case gets a ScopedTestRoot
 * first and then reaches the store through reg::Machine(), so the store under test lives in that
 * root. Cases usually create a key, keep the returned id, act through it and read the result back
 * by id or by path. Some open further Store objects on the same path, one of them in a forked
 * process, to check what separate connections see of each other's changes.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace reg = vorn::registry;
using reg::kRoot;
using reg::Status;

class RegistryTest : public ::testing::Test {
 protected:
  reg::ScopedTestRoot root;
  // Members initialise in declaration order, so root is in place before reg::Machine() is called.
  // Swapping the two would ask for the store before the test root exists.
  reg::Store& store = reg::Machine();

  // Reports a failed query with EXPECT, since ASSERT needs a function returning void. Data that is
  // not exactly four bytes yields 0, so a caller expecting 0 can't tell that case apart.
  uint32_t ReadDword(reg::KeyId key, std::u16string_view name) {
    reg::Value v;
    EXPECT_EQ(store.QueryValue(key, name, &v), Status::Ok);
    uint32_t x = 0;
    if (v.data.size() == 4) memcpy(&x, v.data.data(), 4);
    return x;
  }
};

TEST_F(RegistryTest, StoreLivesInTheMachineRoot) {
  EXPECT_EQ(store.Path(), root.Path() + "/registry.db");
  EXPECT_EQ(access(store.Path().c_str(), F_OK), 0);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
  reg::CreateResult r;
  // The whole path is created in one call, and created tells whether the last key is new.
  // Repeating the call in other letter case must find the same id.
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services\\VornWDM", &r),
            Status::Ok);
  EXPECT_TRUE(r.created);
  reg::CreateResult again;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\registry\\machine\\system\\controlset001\\SERVICES\\vornwdm", &again),
            Status::Ok);
  EXPECT_FALSE(again.created);
  EXPECT_EQ(again.key, r.key);

  std::u16string path;
  ASSERT_EQ(store.KeyPath(r.key, &path), Status::Ok);
  // The path is spelled as in the first creation; the second call with different case does not
  // rename anything.
  EXPECT_EQ(path, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\services\\VornWDM");

  ASSERT_EQ(store.SetDword(r.key, u"TestMode", 7), Status::Ok);
  EXPECT_EQ(ReadDword(r.key, u"TESTMODE"), 7u);
  ASSERT_EQ(store.SetDword(r.key, u"testmode", 9), Status::Ok);  // same value, new data
  reg::Value v;
  ASSERT_EQ(store.EnumValue(r.key, 0, &v), Status::Ok);
  EXPECT_EQ(v.name, u"TestMode");
  // Index 1 being past the end proves that setting testmode overwrote TestMode in place: one value
  // remains, with its first spelling and the new data 9.
  EXPECT_EQ(store.EnumValue(r.key, 1, &v), Status::NoMoreItems);
  EXPECT_EQ(ReadDword(r.key, u"TestMode"), 9u);
}

TEST_F(RegistryTest, ValuesKeepTypeAndBytes) {
  reg::CreateResult r;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Test", &r), Status::Ok);
  // The zeros in the middle and the trailing 0xFF would expose storage that stops at a zero byte
  // or treats the data as text.
  const uint8_t blob[] = {0x18, 0x02, 0x18, 0x00, 0, 0, 0, 0, 0xFF};
  ASSERT_EQ(store.SetValue(r.key, u"MixerState", reg::kRegBinary, blob, sizeof blob), Status::Ok);
  ASSERT_EQ(store.SetString(r.key, u"FailReasonString", u"Unable to map Vorn Adapter!"), Status::Ok);
  // A null pointer with length 0 is accepted and makes a value that exists without bytes: its
  // query returns Ok with empty data, while a value never set gives NotFound.
  ASSERT_EQ(store.SetValue(r.key, u"", reg::kRegSz, nullptr, 0), Status::Ok);  // empty default value

  reg::Value v;
  ASSERT_EQ(store.QueryValue(r.key, u"mixerstate", &v), Status::Ok);
  EXPECT_EQ(v.type, reg::kRegBinary);
  EXPECT_EQ(v.data, std::vector<uint8_t>(blob, blob + sizeof blob));
  ASSERT_EQ(store.QueryValue(r.key, u"FailReasonString", &v), Status::Ok);
  EXPECT_EQ(v.type, reg::kRegSz);
  // The text has 27 UTF-16 units and SetString stores a terminator as well, so the size is 28 * 2
  // = 56 bytes.
  EXPECT_EQ(v.data.size(), (27u + 1) * 2);
  ASSERT_EQ(store.QueryValue(r.key, u"", &v), Status::Ok);
  EXPECT_TRUE(v.data.empty());
  EXPECT_EQ(store.QueryValue(r.key, u"Missing", &v), Status::NotFound);

  // Values enumerate in the order they were first set.
  std::vector<std::u16string> names;
  for (uint32_t i = 0; store.EnumValue(r.key, i, &v) == Status::Ok; ++i) names.push_back(v.name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"MixerState", u"FailReasonString", u""}));

  // Deletion ignores case too. The second call uses the original spelling and finds nothing, which
  // shows that the first removed the value itself.
  EXPECT_EQ(store.DeleteValue(r.key, u"MIXERSTATE"), Status::Ok);
  EXPECT_EQ(store.DeleteValue(r.key, u"MixerState"), Status::NotFound);
}

TEST_F(RegistryTest, CurrentControlSetLinksToControlSet001) {
  reg::CreateResult svc;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\services\\VornWDM", &svc),
            Status::Ok);
  reg::KeyId direct;
  // Equal ids mean that the path through CurrentControlSet and the one from ServiceKey reach a
  // single key, not two copies.
  ASSERT_EQ(store.OpenKey(kRoot, reg::layout::ServiceKey(u"VornWDM"), &direct), Status::Ok);
  EXPECT_EQ(direct, svc.key);

  // The machine now runs from another control set: the link moves, ControlSet001 stays.
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet002\\services\\VornWDM", nullptr),
            Status::Ok);
  // CreateLink on a path that is already a link replaces its target. The id in direct was taken
  // before the move, so the same CurrentControlSet path must now give a different id.
  ASSERT_EQ(store.CreateLink(u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet",
                             u"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet002"),
            Status::Ok);
  reg::KeyId current;
  ASSERT_EQ(store.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\services\\VornWDM", &current),
            Status::Ok);
  EXPECT_NE(current, direct);
}

TEST_F(RegistryTest, KeysEnumerateByNameAndDeleteOnlyWhenEmpty) {
  reg::CreateResult parent;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\P", &parent), Status::Ok);
  // Created out of alphabetical order on purpose, so that enumeration by creation order would fail
  // the comparison below.
  for (auto n : {u"beta", u"Alpha", u"gamma"}) {
    ASSERT_EQ(store.CreateKey(parent.key, n, nullptr), Status::Ok);
  }
  std::vector<std::u16string> names;
  std::u16string n;
  for (uint32_t i = 0; store.EnumKey(parent.key, i, &n) == Status::Ok; ++i) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));

  reg::KeyInfo info;
  ASSERT_EQ(store.QueryKey(parent.key, &info), Status::Ok);
  EXPECT_EQ(info.subkeys, 3u);
  // Counted in characters without a terminator: Alpha and gamma have 5, beta has 4.
  EXPECT_EQ(info.maxSubkeyNameChars, 5u);

  // DeleteKey refuses a key with children and leaves it intact, so DeleteTree can still remove it.
  // Afterwards a call through the old id gives KeyDeleted, while opening by path gives NotFound.
  EXPECT_EQ(store.DeleteKey(parent.key), Status::HasSubkeys);
  ASSERT_EQ(store.DeleteTree(parent.key), Status::Ok);
  EXPECT_EQ(store.SetDword(parent.key, u"x", 1), Status::KeyDeleted);
  reg::KeyId gone;
  EXPECT_EQ(store.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\P\\Alpha", &gone), Status::NotFound);
}

TEST_F(RegistryTest, TransactionsCommitOrRollBackWhole) {
  reg::CreateResult k;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\T", &k), Status::Ok);
  {
    // Store calls made while the Transaction lives belong to it, and its destructor undoes them
    // unless Commit ran. Both the value and the subkey must be gone after the block.
    reg::Store::Transaction t(store);
    store.SetDword(k.key, u"a", 1);
    store.CreateKey(k.key, u"Sub", nullptr);
    // dropped without Commit
  }
  reg::KeyId sub;
  // A null output pointer is allowed when only the status matters.
  EXPECT_EQ(store.QueryValue(k.key, u"a", nullptr), Status::NotFound);
  EXPECT_EQ(store.OpenKey(k.key, u"Sub", &sub), Status::NotFound);
  {
    reg::Store::Transaction outer(store);
    store.SetDword(k.key, u"a", 1);
    {
      // A nested transaction undoes just its own writes. With a written in outer and b in inner,
      // dropping inner and committing outer leaves a = 1 and no b.
      reg::Store::Transaction inner(store);
      store.SetDword(k.key, u"b", 2);
    }  // inner rolled back alone
    ASSERT_EQ(outer.Commit(), Status::Ok);
  }
  EXPECT_EQ(ReadDword(k.key, u"a"), 1u);
  EXPECT_EQ(store.QueryValue(k.key, u"b", nullptr), Status::NotFound);
}

TEST_F(RegistryTest, TwoProcessesShareTheStore) {
  reg::CreateResult k;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Shared", &k), Status::Ok);
  ASSERT_EQ(store.SetDword(k.key, u"Counter", 0), Status::Ok);
  const std::string path = store.Path();
  constexpr int kRounds = 150;

  // Adds 1 to Counter kRounds times over the given connection. It returns false on failure instead
  // of asserting, because the child process can only report through its exit code.
  auto bump = [&](reg::Store& s) {
    reg::KeyId key;
    if (s.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Shared", &key) != Status::Ok) return false;
    for (int i = 0; i < kRounds; ++i) {
      // The read and the write must share one transaction. Otherwise both processes could read 10
      // and both write 11, losing an increment.
      reg::Store::Transaction t(s);
      reg::Value v;
      if (s.QueryValue(key, u"Counter", &v) != Status::Ok) return false;
      uint32_t x;
      memcpy(&x, v.data.data(), 4);
      if (s.SetDword(key, u"Counter", x + 1) != Status::Ok) return false;
      if (t.Commit() != Status::Ok) return false;
    }
    return true;
  };

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = false;
    try {
      // The child opens its own connection after the fork and leaves the inherited store object
      // alone.
      reg::Store child(path);
      ok = bump(child);
    } catch (...) {
    }
    // _exit skips destructors and exit handlers, so the child does not run the fixture's teardown
    // or continue with the remaining tests. An exception leaves ok false and gives exit code 1.
    _exit(ok ? 0 : 1);
  }
  reg::Store mine(path);  // a connection of its own, as another program would have
  EXPECT_TRUE(bump(mine));
  int status = 0;
  // Waiting here makes sure that the child has finished its rounds before the counter is read.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Two processes with 150 rounds each must give exactly 300; a lower number means lost updates.
  EXPECT_EQ(ReadDword(k.key, u"Counter"), 2u * kRounds);
}

TEST_F(RegistryTest, KeyDeletedByAnotherConnectionIsReported) {
  reg::CreateResult k;
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Doomed", &k), Status::Ok);
  // The second connection deletes the key while the first still holds its id. The first must
  // notice on its next call, so it can't rely on what it knew when it created the key.
  reg::Store other(store.Path());
  reg::KeyId theirs;
  ASSERT_EQ(other.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Doomed", &theirs), Status::Ok);
  ASSERT_EQ(other.DeleteKey(theirs), Status::Ok);
  EXPECT_EQ(store.SetDword(k.key, u"x", 1), Status::KeyDeleted);
  // The value x never existed, yet the answer is KeyDeleted and not NotFound: the state of the key
  // takes precedence over the lookup of the value.
  EXPECT_EQ(store.QueryValue(k.key, u"x", nullptr), Status::KeyDeleted);
  EXPECT_EQ(store.CreateKey(k.key, u"Child", nullptr), Status::KeyDeleted);
}

TEST_F(RegistryTest, VolatileKeysVanishAtMachineStart) {
  reg::CreateResult v, keep;
  // The last argument makes the key volatile. Vol is created on the way to Inner and must be
  // volatile too, since the check below expects Vol itself to be gone.
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vol\\Inner", &v, true), Status::Ok);
  ASSERT_EQ(store.CreateKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Keep", &keep), Status::Ok);
  // Stands for the machine start: keys made without the volatile flag, such as Keep, must survive
  // it.
  ASSERT_EQ(store.ClearVolatileKeys(), Status::Ok);
  reg::KeyId k;
  EXPECT_EQ(store.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Vol", &k), Status::NotFound);
  EXPECT_EQ(store.OpenKey(kRoot, u"\\REGISTRY\\MACHINE\\SOFTWARE\\Keep", &k), Status::Ok);
}

TEST_F(RegistryTest, EventLogKeepsEntriesInOrder) {
  reg::EventRecord a;
  a.source = u"VornWDM";
  a.errorCode = 0xC02A000A;
  a.strings = {u"Wave3"};
  a.packet = {1, 2, 3};
  ASSERT_EQ(store.AppendEvent(&a), Status::Ok);
  reg::EventRecord b;
  b.source = u"VornWDM";
  b.errorCode = 0x402A0001;
  ASSERT_EQ(store.AppendEvent(&b), Status::Ok);
  // AppendEvent fills in the id of the record it is given, and later entries get larger ids.
  EXPECT_GT(b.id, a.id);

  reg::Store reader(store.Path());
  auto all = reader.ReadEvents();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].errorCode, 0xC02A000Au);
  EXPECT_EQ(all[0].strings, std::vector<std::u16string>{u"Wave3"});
  EXPECT_EQ(all[0].packet, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(all[1].strings.empty());
  // The argument is an exclusive lower bound: of the two entries, the one with a.id is left out
  // and only b's comes back.
  EXPECT_EQ(reader.ReadEvents(a.id).size(), 1u);
}

TEST(RegistryText, Utf8RoundTripAndFolding) {
  // Covers one-, two- and four-byte UTF-8 forms. The last character is a surrogate pair in UTF-16,
  // so 9 units become 14 bytes and must return as the same 9 units.
  std::u16string s = u"Gr\u00fc\u00dfe \u00e9\U0001F600";
  EXPECT_EQ(reg::FromUtf8(reg::ToUtf8(s)), s);
  EXPECT_EQ(reg::FoldName(u"Device Parameters"), u"DEVICE PARAMETERS");
  // Folding is to upper case and reaches beyond ASCII.
  EXPECT_EQ(reg::FoldName(u"\u00e9"), u"\u00c9");
}
