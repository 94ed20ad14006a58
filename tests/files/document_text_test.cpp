// Which files are documents, the walk over chosen folders, the cleaning and chunking of text,
// and reading real documents through the real outside tools and our two helpers.
#include "files/document_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/utf8_lossy.h"
#include "files/file_kinds.h"
#include "files/files_fixture.h"
#include "files/walk.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> walked_names(const std::vector<std::string>& folders,
                                      const std::vector<fs::path>& excluded = {}) {
    std::vector<std::string> names;
    for (const auto& c : files::list_candidates(folders, excluded))
        names.push_back(fs::path(c.path).filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DocumentKinds, NamesAndExtensions) {
    struct Case {
        std::string name;
        bool candidate;
    };
    const std::vector<Case> cases = {
        {"notes.txt", true},
        {"Makefile", true},
        {"README", true},
        {"x.gitignore", true},
        {"report.PDF", true},
        {"photo.HEIC", true},
        {"app.js", true},
        {"secretary-notes.txt", false},
        {"server.PEM.txt", false},
        {"id_rsa", false},
        {"app.min.js", false},
        {"yarn.lock", false},
        {"package-lock.json", false},
        {"index.d.ts", false},
        {"movie.mp4", false},
        {"noextension", false},
        {"archive.zip", false},
    };
    for (const auto& c : cases) {
        std::string lower = c.name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        const bool candidate = !files::is_never_read(lower) && files::size_limit(lower).has_value();
        EXPECT_EQ(candidate, c.candidate) << c.name;
    }
    for (const auto& [path, scan] :
         std::vector<std::pair<std::string, bool>>{{"/a/photo.JPG", true},
                                                   {"/a/scan.pdf", true},
                                                   {"/a/anim.gif", false},
                                                   {"/a/noext", false},
                                                   {"/a/bad\xff.png", false},
                                                   {"/a/.png", false}})
        EXPECT_EQ(files::is_scan_file(path), scan) << path;
}

TEST(FolderWalk, KeepsDocumentsWithinTheirLimits) {
    testing::FilesFolder f;
    f.sized("docs/max.md", files::kTextSizeLimit);
    f.sized("docs/over.md", files::kTextSizeLimit + 1);
    f.sized("docs/max.pdf", files::kDocumentSizeLimit);
    f.sized("docs/over.pdf", files::kDocumentSizeLimit + 1);
    f.write("docs/empty.txt", "");
    f.write("docs/.hidden.txt", "x");
    f.write("docs/.git/config.txt", "x");
    f.write("docs/build/out.txt", "x");
    f.write("docs/sub/Build/kept.txt", "x");  // names compare exactly
    f.write("docs/sub/deep/note.txt", "x");
    f.write("outside/linked.txt", "x");
    fs::create_directory_symlink(f.root() / "outside", f.root() / "docs/link");
    fs::create_symlink(f.root() / "outside/linked.txt", f.root() / "docs/file-link.txt");
    f.write("docs/bad\xff-name.txt", "x");
    EXPECT_EQ(walked_names({(f.root() / "docs").string()}),
              (std::vector<std::string>{"bad\xEF\xBF\xBD-name.txt", "kept.txt", "max.md", "max.pdf",
                                        "note.txt"}));
}

TEST(FolderWalk, ChosenFoldersThatAreSkippedOrLinked) {
    testing::FilesFolder f;
    f.write("build/a.txt", "x");
    f.write(".notes/b.txt", "x");
    f.write("real/c.txt", "x");
    fs::create_directory_symlink(f.root() / "real", f.root() / "chosen-link");
    EXPECT_TRUE(walked_names({(f.root() / "build").string()}).empty());
    EXPECT_TRUE(walked_names({(f.root() / ".notes").string()}).empty());
    EXPECT_EQ(walked_names({(f.root() / "chosen-link").string()}),
              (std::vector<std::string>{"c.txt"}));
    // A file under two chosen folders is listed for each.
    EXPECT_EQ(walked_names({(f.root() / "real").string(), f.root().string()}),
              (std::vector<std::string>{"c.txt", "c.txt"}));
    // The data folder is left out wherever it lies.
    f.write("home/data/scans/s.pdf", "x");
    f.write("home/doc.txt", "x");
    EXPECT_EQ(walked_names({(f.root() / "home").string()}, {f.root() / "home/data"}),
              (std::vector<std::string>{"doc.txt"}));
}

TEST(DocumentText, Cleaning) {
    struct Case {
        std::string raw, clean;
    };
    const std::vector<Case> cases = {
        {"one\r\ntwo\r\n", "one\ntwo"},
        {"a\n\n\n\nb", "a\n\nb"},
        {"  spaced \t\t out  \n", "spaced out"},
        {"\n\nlead", "lead"},
    };
    for (const auto& c : cases) EXPECT_EQ(files::clean_text(c.raw), c.clean) << c.raw;
    const std::string line(99, 'x');
    std::string big;
    for (int i = 0; i < 700; ++i) big += line + "\n";
    const std::string cleaned = files::clean_text(big);
    EXPECT_LE(cleaned.size(), files::kCleanTextBytes - 1);
    EXPECT_EQ(cleaned.size(), 599u * 100 + 99);  // whole lines only
}

TEST(DocumentText, StrayControlCharacters) {
    std::string four = std::string(96, 'a') + "\x01\x02\x03\x04";
    std::string five = std::string(95, 'a') + "\x01\x02\x03\x04\x7f";
    EXPECT_TRUE(files::mostly_printable(four));
    EXPECT_FALSE(files::mostly_printable(five));
    EXPECT_TRUE(files::mostly_printable(std::string(96, 'a') + "\t\n\r\f"));
}

TEST(DocumentText, Chunking) {
    auto sizes = [](const std::vector<std::string>& chunks) {
        std::vector<size_t> out;
        for (const auto& c : chunks) out.push_back(c.size());
        return out;
    };
    EXPECT_EQ(sizes(files::chunk_text(std::string(600, 'a') + "\n\n" + std::string(598, 'b'))),
              (std::vector<size_t>{1'200}));
    EXPECT_EQ(sizes(files::chunk_text(std::string(600, 'a') + "\n\n" + std::string(599, 'b'))),
              (std::vector<size_t>{600, 599}));
    EXPECT_EQ(sizes(files::chunk_text(std::string(1'500, 'z'))), (std::vector<size_t>{1'500}));
    EXPECT_TRUE(files::chunk_text("  \n\n \n\n").empty());
    // White space beyond ASCII (an ideographic space, a no-break space) is trimmed too.
    EXPECT_EQ(files::chunk_text("\xE3\x80\x80 abc \xC2\xA0\n\n\xC2\xA0"),
              (std::vector<std::string>{"abc"}));

    std::string lines;
    for (int i = 0; i < 100; ++i) lines += std::string(49, 'w') + "\n";
    const auto cut = files::chunk_text(lines.substr(0, lines.size() - 1));
    ASSERT_GT(cut.size(), 4u);
    std::string joined;
    for (const auto& c : cut) {
        EXPECT_LE(c.size(), files::kChunkBytes);
        joined += c;
    }
    EXPECT_EQ(joined, lines.substr(0, lines.size() - 1));
    // Cuts fall after ASCII, so a text of many-byte characters stays valid in every chunk.
    std::string words;
    for (int i = 0; i < 400; ++i) words += "żółw ";
    for (const auto& c : files::chunk_text(words)) EXPECT_TRUE(base::is_valid_utf8(c));
}

TEST(DocumentText, PlainTextKinds) {
    testing::FilesFolder f;
    const std::string forty(40, 'n');
    const auto readers = testing::built_readers();
    EXPECT_EQ(files::extract_text(f.write("a.txt", forty), readers), forty);
    EXPECT_FALSE(files::extract_text(f.write("b.txt", std::string(39, 'n')), readers));
    EXPECT_FALSE(files::extract_text(f.write("c.md", forty + "\xff"), readers));
    EXPECT_EQ(files::extract_text(f.write("README", forty), readers), forty);
    EXPECT_FALSE(files::extract_text(f.root() / "missing.txt", readers));
}

TEST(DocumentText, RealReaders) {
    testing::FilesFolder f;
    const auto readers = testing::built_readers();
    const std::string sentence =
        "The quarterly plan covers budgets, hiring and the roadmap for next year.";
    f.write("plan.md", "# Quarterly plan\n\n" + sentence + "\n");
    for (const char* ext : {"docx", "odt", "epub", "rtf", "pptx"}) {
        const auto out = f.root() / (std::string("plan.") + ext);
        testing::FilesFolder::make({"pandoc", "-s", (f.root() / "plan.md").string(), "--metadata",
                                    "title=Plan", "-o", out.string()});
        auto text = files::extract_text(out, readers);
        ASSERT_TRUE(text) << ext;
        EXPECT_NE(text->find(sentence), std::string::npos) << ext << ": " << *text;
    }
    // A text PDF is read by pdftotext; a scanned one and a picture by the OCR helper.
    const auto report = f.root() / "report.pdf";
    {
        const auto source = f.write(
            "report.ms", ".LP\nThe annual report for 2024 shows steady growth in every region.\n");
        auto run =
            files::run_tool({"groff", "-Tpdf", "-ms", source.string()}, std::chrono::seconds(60));
        ASSERT_TRUE(run && run->exit_code == 0);
        f.write("report.pdf", run->out);
    }
    auto text = files::extract_text(report, readers);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("steady growth in every region"), std::string::npos);

    const std::string invoice = "Invoice 2024 for the garden design work, paid";
    for (const auto& path :
         {f.picture("invoice.png", invoice), f.scanned_pdf("invoice.pdf", invoice),
          f.heic("invoice.heic", invoice)}) {
        auto read = files::extract_text(path, readers);
        ASSERT_TRUE(read) << path;
        EXPECT_NE(read->find("Invoice 2024"), std::string::npos) << *read;
    }
    // Without the helper a picture has no text.
    EXPECT_FALSE(files::extract_text(f.root() / "invoice.png", files::Readers{}));
}

}  // namespace
}  // namespace kv
