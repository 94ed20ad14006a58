// The contacts import with the real contacts helper (tools/kovalune-contacts, found in the
// build folder) reading .vcf fixtures, over a real encrypted store with person entities.
#include "integrations/contacts_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/engine_state.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kv::integrations {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kNow = 1'750'000'000'000;

std::string card(const std::string& family, const std::string& given,
                 const std::string& nickname = "") {
    return "BEGIN:VCARD\r\nVERSION:3.0\r\nN:" + family + ";" + given + ";;;\r\n" +
           (nickname.empty() ? "" : "NICKNAME:" + nickname + "\r\n") + "END:VCARD\r\n";
}

class ContactsImport : public ::testing::Test {
  protected:
    ContactsImport() {
        forget_contacts_attempt();
        env_.set("XDG_DATA_HOME", home_.path().string());
        fs::create_directories(contacts());
        base::lock(state().settings)->contactsEnabled = true;
    }
    state::AppState& state() { return engine_.state(); }
    fs::path contacts() const { return home_ / "com.kovalune.desktop" / "contacts"; }
    void cards(const std::string& text) {
        std::ofstream(contacts() / "people.vcf", std::ios::binary) << text;
    }
    int64_t person(const std::string& name) {
        auto& db = base::lock(state().store)->db();
        auto insert = db.prepare(
            "INSERT INTO entities(kind, name, normalized, first_seen, last_seen) VALUES ('person', "
            "?1, lower(?1), 0, 0)");
        EXPECT_TRUE(insert);
        insert->bind_all(name);
        EXPECT_TRUE(insert->run());
        return db.last_insert_rowid();
    }
    std::vector<std::string> aliases(int64_t id) {
        return base::lock(state().store)->aliases_of(id).value();
    }
    int64_t last_sync() { return base::lock(state().settings)->contactsLastSyncAt; }

    testing::TempDir home_;
    testing::ScopedEnv env_;
    testing::EngineState engine_;
    testing::LogCapture log_;
};

TEST_F(ContactsImport, FirstNamesAndNicknamesOfOneContactBecomeAliases) {
    const int64_t robert = person("Robert Jones");
    const int64_t ann_lee = person("Ann Lee");
    const int64_t ann_park = person("Ann Park");
    const int64_t ann_kim = person("Ann Kim");
    const int64_t jo = person("J Doe");
    const int64_t lone = person("Lone Wolf");
    cards(card("Jones", "Robert", "Bob") +  // robert, bob
          card("Lee", "Ann", "Annie") +     // ann twice over: skipped; annie
          card("Park", "Ann") +             //
          card("Kim", "Ann", "ann") +       // files itself twice under ann
          card("Doe", "J", "D") +           // one letter: never
          card("", "Lone", "Wolfie") +      // no family name: ignored
          card("Smith", "Zed", "Zee"));     // no such person: nothing
    EXPECT_TRUE(import_contacts(state(), kNow));
    EXPECT_EQ(aliases(robert), (std::vector<std::string>{"bob", "robert"}));
    EXPECT_EQ(aliases(ann_lee), (std::vector<std::string>{"annie"}));
    EXPECT_TRUE(aliases(ann_park).empty());
    EXPECT_TRUE(aliases(ann_kim).empty());
    EXPECT_TRUE(aliases(jo).empty());
    EXPECT_TRUE(aliases(lone).empty());
    EXPECT_EQ(log_.matching("contacts: 7 contacts read, 3 aliases added").size(), 1u);
    EXPECT_EQ(last_sync(), kNow);

    // A day later only aliases not taken yet are added.
    forget_contacts_attempt();
    EXPECT_FALSE(import_contacts(state(), kNow + kContactsEveryMs - 1));
    EXPECT_TRUE(import_contacts(state(), kNow + kContactsEveryMs));
    EXPECT_EQ(log_.matching("contacts: 7 contacts read, 0 aliases added").size(), 1u);

    // The clock set back two days, behind the last import: the next is due at once.
    forget_contacts_attempt();
    EXPECT_TRUE(import_contacts(state(), kNow - kContactsEveryMs));
    EXPECT_EQ(last_sync(), kNow - kContactsEveryMs);
}

TEST_F(ContactsImport, NothingWhileSwitchedOffAndOneAttemptEveryFiveMinutes) {
    person("Robert Jones");
    cards(card("Jones", "Robert"));
    base::lock(state().settings)->contactsEnabled = false;
    EXPECT_FALSE(import_contacts(state(), kNow));
    base::lock(state().settings)->contactsEnabled = true;
    // An unreadable folder gives the helper's error: the attempt fails and waits 300 s.
    fs::remove_all(home_ / "com.kovalune.desktop");
    env_.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_FALSE(import_contacts(state(), kNow));
    EXPECT_EQ(log_.matching("contacts: ").size(), 1u);
    EXPECT_EQ(last_sync(), 0);
    env_.set("XDG_DATA_HOME", home_.path().string());
    fs::create_directories(contacts());
    cards(card("Jones", "Robert"));
    EXPECT_FALSE(import_contacts(state(), kNow));  // throttled
    forget_contacts_attempt();
    EXPECT_TRUE(import_contacts(state(), kNow));
}

}  // namespace
}  // namespace kv::integrations
