// The mail connector end to end: a real IMAP server (Dovecot on 127.0.0.1, started here) holds
// three unread messages; the connector file, the mail helper and the connector step turn them
// into documents and leave them unread; turning mail off removes them.
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "commands/connector_commands.h"
#include "engine/connector_job.h"
#include "engine/connector_queue.h"
#include "engine/engine_state.h"
#include "engine/mail_connector.h"
#include "platform/process.h"
#include "support/child.h"
#include "support/log_capture.h"
#include "vault/vault.h"

namespace kv::engine {
namespace {

namespace fs = std::filesystem;
constexpr int64_t kNow = 1'714'521'600'000;
const fs::path kDovecot = "/usr/sbin/dovecot";

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Dovecot with one user "ann" (password "pw1") and a Maildir of the test's own.
class ImapServer {
  public:
    ImapServer() : port_(free_port()) {
        fs::permissions(dir_.path(),
                        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        for (const char* sub : {"run", "state", "mail/ann/new", "mail/ann/cur", "mail/ann/tmp"})
            fs::create_directories(dir_ / sub);
        std::ofstream(dir_ / "users") << "ann:{PLAIN}pw1\n";
        const bool root = ::geteuid() == 0;
        const std::string me = root ? "dovecot" : ::getpwuid(::geteuid())->pw_name;
        const std::string group = root ? "dovecot" : ::getgrgid(::getegid())->gr_name;
        std::ofstream(dir_ / "dovecot.conf") << fmt::format(
            "base_dir = {0}/run\nstate_dir = {0}/state\nlog_path = {0}/dovecot.log\nprotocols = "
            "imap\n"
            "listen = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain "
            "login\n"
            "mail_location = maildir:{0}/mail/%u\nfirst_valid_uid = 0\n"
            "default_login_user = {1}\ndefault_internal_user = {2}\ndefault_internal_group = {3}\n"
            "passdb {{\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            "{0}/users\n}}\n"
            "userdb {{\n  driver = static\n  args = uid={2} gid={3} home={0}/mail/%u\n}}\n"
            "service imap-login {{\n  chroot =\n  inet_listener imap {{\n    address = 127.0.0.1\n"
            "    port = {4}\n  }}\n  inet_listener imaps {{\n    port = 0\n  }}\n}}\n"
            "service anvil {{\n  chroot =\n}}\n",
            dir_.path().string(), root ? "dovenull" : me, me, group, port_);
    }
    ~ImapServer() { server_.stop(std::chrono::milliseconds(3'000)); }

    void add_message(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "mail/ann/new" / name, std::ios::binary) << text;
    }
    bool start() {
        if (::geteuid() == 0) {
            const passwd* user = ::getpwnam("dovecot");
            if (!user) return false;
            for (const auto& entry : fs::recursive_directory_iterator(dir_ / "mail"))
                (void)::chown(entry.path().c_str(), user->pw_uid, user->pw_gid);
            (void)::chown((dir_ / "mail").c_str(), user->pw_uid, user->pw_gid);
        }
        platform::SpawnOptions options;
        options.argv = {kDovecot.string(), "-F", "-c", (dir_ / "dovecot.conf").string()};
        auto child = platform::spawn(options);
        if (!child) return false;
        server_ = std::move(*child);
        return testing::eventually([&] { return accepts(port_); }, std::chrono::seconds(20));
    }
    // The messages' Maildir flags ("S" once one was read).
    std::vector<std::string> flags() {
        std::vector<std::string> out;
        for (const char* sub : {"mail/ann/new", "mail/ann/cur"})
            for (const auto& entry : fs::directory_iterator(dir_ / sub)) {
                const std::string name = entry.path().filename().string();
                const size_t mark = name.find(":2,");
                out.push_back(mark == std::string::npos ? "" : name.substr(mark + 3));
            }
        return out;
    }
    [[nodiscard]] int port() const { return port_; }

  private:
    testing::TempDir dir_;
    int port_;
    platform::Child server_;
};

std::string message(int n, const std::string& subject, const std::string& extra_headers,
                    const std::string& body) {
    return fmt::format(
        "From: Bo <bo@example.com>\r\nTo: ann@example.com\r\nSubject: {}\r\n"
        "Date: Tue, 30 Apr 2024 1{}:00:00 +0200\r\nMessage-ID: <m{}@example.com>\r\n{}\r\n{}",
        subject, n, n, extra_headers, body);
}

class MailConnector : public ::testing::Test {
  protected:
    MailConnector() { base::lock(connectors_to_run())->clear(); }
    ~MailConnector() override { base::lock(connectors_to_run())->clear(); }
    state::AppState& state() { return engine_.state(); }
    void set_mail(bool enabled, bool memories) {
        auto settings = base::lock(state().settings);
        settings->mailEnabled = enabled;
        settings->mailMemories = memories;
    }
    fs::path file() { return connectors::connectors_dir(state().db_path) / "apple-mail.json"; }
    int64_t mail_documents() {
        auto n = base::lock(state().store)->count_files_under("connector://apple-mail/");
        return n ? *n : -1;
    }
    testing::EngineState engine_;
};

TEST_F(MailConnector, TheFileIsAScriptConnectorOfTheMailHelper) {
    set_mail(true, false);
    mail_connector(state());
    auto spec = connectors::parse_spec(testing::read_text(file()));
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->every_minutes, 30u);
    EXPECT_FALSE(spec->memories);
    EXPECT_EQ(spec->args, std::vector<std::string>{"{{since}}"});
    EXPECT_TRUE(spec->command.ends_with("kovalune-mail")) << spec->command;
    EXPECT_EQ(*base::lock(connectors_to_run()), std::vector<std::string>{"apple-mail"});
    const auto listed = commands::list_connectors(state());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "Apple Mail");
    EXPECT_EQ(listed[0].kind, "script");

    set_mail(true, true);
    mail_connector(state());
    EXPECT_TRUE(connectors::parse_spec(testing::read_text(file()))->memories);
    const std::string text = mail_connector_text("C:\\mail.exe", true);
    EXPECT_TRUE(text.starts_with(
        "{\n  \"args\": [\n    \"{{since}}\"\n  ],\n  \"command\": \"C:\\\\mail.exe\",\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\"memories\": true,\n  \"name\": \"Apple Mail\"\n}")) << text;

    // Off with the file already gone by hand: nothing is touched, nothing logged.
    fs::remove(file());
    set_mail(false, true);
    testing::LogCapture log;
    mail_connector(state());
    EXPECT_TRUE(log.matching("mail:").empty());
}

TEST_F(MailConnector, ThreeMessagesBecomeDocumentsAndStayUnread) {
    if (!fs::exists(kDovecot)) GTEST_SKIP() << "dovecot-imapd is not installed (make deps)";
    ImapServer imap;
    imap.add_message("1.eml", message(1, "Lunch plans", "", "Let us meet at noon.\r\n"));
    imap.add_message("2.eml", message(2, "=?UTF-8?B?Q2Fmw6k=?= order",
                                      "Content-Transfer-Encoding: quoted-printable\r\n",
                                      "Two caf=C3=A9s, =\r\nplease.\r\n"));
    imap.add_message(
        "3.eml",
        message(3, "Report",
                "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n",
                "--b1\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b1\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nThe plain report.\r\n--b1--\r\n"));
    ASSERT_TRUE(imap.start());
    ASSERT_TRUE(vault::set(engine_.keyring, vault::connector_entry("apple-mail"),
                           fmt::format("imap://ann:pw1@127.0.0.1:{}/INBOX", imap.port())));
    set_mail(true, true);
    mail_connector(state());
    testing::LogCapture log;
    base::Guarded<std::optional<CheckClock::time_point>> last_check;
    ASSERT_TRUE(
        run_due_connectors(state(), engine_.keyring, {kNow, CheckClock::now()}, {}, last_check));
    EXPECT_EQ(log.matching("connector apple-mail"),
              std::vector<std::string>{"connector apple-mail: 3 items, 3 new"});
    EXPECT_EQ(mail_documents(), 3);
    {
        auto store = base::lock(state().store);
        auto rows = store->db().prepare(
            "SELECT f.name || '|' || f.mtime || '|' || c.text FROM files f "
            "JOIN file_chunks c ON c.file_id = f.id ORDER BY f.path");
        ASSERT_TRUE(rows);
        std::vector<std::string> texts;
        while (rows->step().value_or(false)) texts.push_back(rows->text(0));
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_EQ(texts[0],
                  "Lunch plans|1714467600000|Lunch plans\nFrom: Bo <bo@example.com>\nSubject: "
                  "Lunch plans\n\n"
                  "Let us meet at noon.");
        EXPECT_NE(texts[1].find("Two cafés, please."), std::string::npos) << texts[1];
        EXPECT_TRUE(texts[1].starts_with("Café order|")) << texts[1];
        EXPECT_NE(texts[2].find("The plain report."), std::string::npos) << texts[2];
        EXPECT_EQ(texts[2].find("html"), std::string::npos) << texts[2];
    }
    for (const std::string& flags : imap.flags())
        EXPECT_EQ(flags.find('S'), std::string::npos) << flags;

    set_mail(false, true);
    mail_connector(state());
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(mail_documents(), 0);
    EXPECT_EQ(log.matching("mail: turned off"),
              std::vector<std::string>{"mail: turned off, removed 3 indexed messages"});
}

TEST_F(MailConnector, AWrongPasswordIsTheConnectorsError) {
    if (!fs::exists(kDovecot)) GTEST_SKIP() << "dovecot-imapd is not installed (make deps)";
    ImapServer imap;
    ASSERT_TRUE(imap.start());
    ASSERT_TRUE(vault::set(engine_.keyring, vault::connector_entry("apple-mail"),
                           fmt::format("imap://ann:nope@127.0.0.1:{}/INBOX", imap.port())));
    set_mail(true, false);
    mail_connector(state());
    base::Guarded<std::optional<CheckClock::time_point>> last_check;
    ASSERT_TRUE(
        run_due_connectors(state(), engine_.keyring, {kNow, CheckClock::now()}, {}, last_check));
    const auto listed = commands::list_connectors(state());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].error.starts_with("script exited with exit code: 1: could not sign in"))
        << listed[0].error;
    EXPECT_EQ(listed[0].error.find("nope"), std::string::npos);
}

}  // namespace
}  // namespace kv::engine
