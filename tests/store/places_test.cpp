// Places and categories of the Explore view, as a table.
#include "store/places.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kv::store {
namespace {

TEST(Places, PlaceAndCategory) {
    struct Row {
        std::string app;
        std::optional<std::string> url;
        std::string place;
        std::string category;
    };
    const Row rows[] = {
        {"Google Chrome", std::nullopt, "Google Chrome", "Browsing"},
        {"Firefox", "https://www.youtube.com/watch?v=1", "youtube.com", "Watching and listening"},
        {"Visual Studio Code", std::nullopt, "Visual Studio Code", "Building"},
        {"Microsoft Edge", std::nullopt, "Microsoft Edge", "Browsing"},
        {"Research", std::nullopt, "Research", "Browsing"},  // "arc" occurs in it
        {"Firefox", "https://orionstars.example/", "orionstars.example", "Everything else"},
        {"Mail Code Review", std::nullopt, "Mail Code Review",
         "Talking to people"},                                      // earlier table wins
        {"Brave", "file:///home/ann/a.html", "Brave", "Browsing"},  // not an http address
        {"Safari", "https://docs.google.com/document/d/1", "docs.google.com",
         "Documents and planning"},
        {"Arc", "http://localhost:3000/", "localhost:3000", "Building"},
        {"Chrome", "https://console.aws.amazon.com/", "console.aws.amazon.com", "Money and admin"},
        {"Chrome", "https://x.com/home", "x.com", "Social"},
        {"Notes", std::nullopt, "Notes", "Everything else"},
        // Debian's browsers by their desktop entries' names and their window classes.
        {"Chromium Web Browser", "https://github.com/acme/app", "github.com", "Building"},
        {"Chromium Web Browser", std::nullopt, "Chromium Web Browser", "Browsing"},
        {"chromium", "https://www.youtube.com/", "youtube.com", "Watching and listening"},
        {"Chromium", std::nullopt, "Chromium", "Browsing"},
        {"Navegador web Chromium", "https://mail.example.org/", "mail.example.org",
         "Talking to people"},
        {"Firefox ESR", "https://en.wikipedia.org/wiki/X", "en.wikipedia.org", "Reading"},
        {"Firefox ESR", std::nullopt, "Firefox ESR", "Browsing"},
        {"Firefox-esr", "https://docs.google.com/x", "docs.google.com", "Documents and planning"},
    };
    for (const Row& row : rows) {
        std::optional<std::string_view> url;
        if (row.url) url = *row.url;
        const std::string place = place_name(row.app, url);
        EXPECT_EQ(place, row.place) << row.app;
        EXPECT_EQ(app_category(place), row.category) << place;
    }
}

}  // namespace
}  // namespace kv::store
