// The social network extension's requests and share sheet over the stand-in service: how a
// request is sent, how its answer reads, and what the sheet shows and reports.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "unit/extensions/social/social_fixture.h"

namespace {

using namespace socialtest;
namespace socialnet = tov::host::socialnet;
using Strings = std::vector<std::string>;

TEST_F(SocialExt, ARequestGoesOutByItsTargetWithTheMethodThatApplies) {
    // The session's token "tok" must go out with every request below.
    tovFBSession *session = loggedIn("tok");
    enum Kind { Graph, Method, Url };
    // Graph requests send their method only when parameters were added, and otherwise "none";
    // method and URL requests send the given method, or GET when it is null.
    const struct {
        Kind kind;
        const char *target;
        const char *httpMethod;
        bool withParams;
        const char *verb;
        const char *methodSent;
    } cases[] = {
        {Graph, "me/feed", "POST", false, "request.graph", "none"},
        {Graph, "me/feed", "POST", true, "request.graph", "POST"},
        {Graph, "me", nullptr, true, "request.graph", "none"},
        {Method, "users.getInfo", nullptr, false, "request.method", "GET"},
        {Method, "users.getInfo", "POST", true, "request.method", "POST"},
        {Url, "https://example.org/x", "DELETE", false, "request.url", "DELETE"},
        {Url, "https://example.org/x", nullptr, false, "request.url", "GET"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        // Resetting the service for each case leaves only this case's send in the journal.
        fake::reset();
        tovFBRequest *request =
            c.kind == Graph    ? tovFBRequest_WithGraphPath(session, c.target, c.httpMethod)
            : c.kind == Method ? tovFBRequest_WithMethodName(session, c.target, c.httpMethod)
                               : tovFBRequest_WithURL(session, c.target, c.httpMethod);
        ASSERT_NE(request, nullptr);
        if (c.withParams) {
            EXPECT_EQ(tovFBRequest_AddParamString(request, "message", "hi"), 0);
            EXPECT_EQ(tovFBRequest_AddParamNumber(request, "limit", 25), 0);
        }
        // Sending with a null callback still succeeds with 0.
        EXPECT_EQ(tovFBRequest_Send(request, nullptr, nullptr), 0);
        const auto sent = fake::journal();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].verb, c.verb);
        EXPECT_EQ(sent[0].target, c.target);
        EXPECT_EQ(sent[0].method, c.methodSent);
        EXPECT_EQ(sent[0].token, "tok");
        // The number parameter is sent as text: 25 becomes "25".
        EXPECT_EQ(sent[0].params.size(), c.withParams ? 2u : 0u);
        if (c.withParams) {
            EXPECT_EQ(sent[0].params.at("limit"), "25");
        }
        // Settling delivers the answer before the request is deleted.
        settle();
        EXPECT_EQ(tovFBRequest_Delete(request), 0);
    }
    tovFBTerminate(session);
}

TEST_F(SocialExt, AnAnswerReadsAsItsType) {
    tovFBSession *session = loggedIn();
    // Answer types by case: 0 string, 1 number, 2 list, 3 dictionary, 4 for null; the expected
    // text, number, list items and dictionary items hold for each type.
    const struct {
        const char *body;
        int32_t type;
        const char *text;
        int64_t number;
        Strings items;                                              // list items
        std::vector<std::pair<const char *, const char *>> entries; // dictionary items
    } cases[] = {
        {R"("h\u00e9llo")", 0, "h\xC3\xA9llo", 0, {}, {}},
        {"9007199254740993", 1, nullptr, 9007199254740993LL, {}, {}},
        {"-2.75", 1, nullptr, -2, {}, {}},
        {"true", 1, nullptr, 1, {}, {}},
        {R"([1, [2, "b"], "x", {"k": 3}])", 2, nullptr, 0, {"1", "(2, b)", "x", "{k = 3;}"}, {}},
        {R"({"a": 1, "b": -20, "c": null})",
         3,
         nullptr,
         0,
         {},
         {{"a", "1"}, {"b", "-20"}, {"c", "<null>"}}},
        {"null", 4, nullptr, 0, {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        // Scripts a 200 answer with this body for GET on "me".
        fake::answerRequest("me", "GET", 200, c.body);
        tovFBRequest *request = tovFBRequest_WithGraphPath(session, "me", nullptr);
        EXPECT_EQ(tovFBRequest_ResponseType(request), TOV_FB_RESPONSE_OTHER); // no answer yet
        tovFBRequest_Send(request, kOnRequest, nullptr);
        const auto got = settle();
        ASSERT_EQ(got.size(), 1u);
        // Callback id 4 reports the request's completion, with result 0 for success.
        EXPECT_EQ(got[0].callbackId, 4);
        EXPECT_EQ(got[0].result, 0);
        EXPECT_EQ(tovFBRequest_Complete(request), 1);
        EXPECT_EQ(tovFBRequest_Error(request), 0);
        EXPECT_STREQ(tovFBRequest_ResponseRaw(request), c.body);
        EXPECT_EQ(tovFBRequest_ResponseType(request), c.type);
        if (c.text)
            EXPECT_STREQ(tovFBRequest_ResponseAsString(request), c.text);
        else
            EXPECT_EQ(tovFBRequest_ResponseAsString(request), nullptr);
        EXPECT_EQ(tovFBRequest_ResponseAsNumber(request), c.number);
        const auto count = static_cast<int32_t>(c.items.size());
        EXPECT_EQ(tovFBRequest_ResponseArrayCount(request), count);
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(tovFBRequest_ResponseArrayItemAsString(request, i), c.items[i]);
        // Indexes below 0 or at the item count give null; index 0 is non-null only when the list
        // has items.
        EXPECT_EQ(tovFBRequest_ResponseArrayItemAsString(request, -1), nullptr);
        EXPECT_EQ(tovFBRequest_ResponseArrayItemAsString(request, count), nullptr);
        EXPECT_EQ(tovFBRequest_ResponseArrayItemAsString(request, 0) != nullptr, count > 0);
        for (const auto &[key, value] : c.entries) {
            EXPECT_EQ(tovFBRequest_ResponseDictionaryContainsItem(request, key), 1);
            EXPECT_STREQ(tovFBRequest_ResponseDictionaryItemAsString(request, key), value);
        }
        EXPECT_EQ(tovFBRequest_ResponseDictionaryContainsItem(request, "zz"), 0);
        EXPECT_EQ(tovFBRequest_ResponseDictionaryItemAsString(request, "zz"), nullptr);
        // A non-dictionary answer reports no key, not even one the dictionary case has.
        if (c.entries.empty()) {
            EXPECT_EQ(tovFBRequest_ResponseDictionaryContainsItem(request, "a"), 0);
        }
        tovFBRequest_Delete(request);
    }
    tovFBTerminate(session);
}

TEST_F(SocialExt, AFailedRequestKeepsItsError) {
    tovFBSession *session = loggedIn();
    // The failure's code is negative; the case table expects it cast to uint32_t.
    fake::failRequest("offline", "GET", {-1009, "The network is down.", true});
    fake::answerRequest("private", "GET", 403,
                        R"({"error": {"message": "No access.", "code": 10}})");
    fake::answerRequest("broken", "GET", 200, "{\"a\": ");
    fake::answerRequest("latin1", "GET", 200, "\"caf\xE9\"");
    // Error sources: a transport failure keeps its own code and text; a 403 takes the message from
    // its error body and keeps the raw text; an unscripted path gets 404 "Not found."; an
    // unreadable body gets 10000, keeping the raw text only when it is valid UTF-8.
    const struct {
        const char *path;
        uint32_t code;
        const char *errorString;
        bool raw;
    } cases[] = {
        {"offline", static_cast<uint32_t>(-1009), "The network is down.", false},
        {"private", 403, "No access.", true},
        {"unknown", 404, "Not found.", false},
        {"broken", 10000, "The answer could not be read.", true},
        {"latin1", 10000, "The answer could not be read.", false}, // not UTF-8: no raw text
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        tovFBRequest *request = tovFBRequest_WithGraphPath(session, c.path, nullptr);
        tovFBRequest_Send(request, kOnRequest, nullptr);
        const auto got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].result, 1);
        EXPECT_EQ(tovFBRequest_Error(request), 1);
        EXPECT_EQ(tovFBRequest_Complete(request), 0);
        EXPECT_EQ(tovFBRequest_ErrorCode(request), c.code);
        EXPECT_STREQ(tovFBRequest_ErrorString(request), c.errorString);
        EXPECT_EQ(tovFBRequest_ResponseRaw(request) != nullptr, c.raw);
        tovFBRequest_Delete(request);
    }
    tovFBTerminate(session);
}

// Sent again, a request's new answer replaces the old one; texts the game read before stay
// readable until the request is deleted.
TEST_F(SocialExt, ARequestSentAgainReadsItsNewAnswer) {
    tovFBSession *session = loggedIn();
    tovFBRequest *request = tovFBRequest_WithGraphPath(session, "me", nullptr);
    fake::answerRequest("me", "GET", 200, R"(["a", "b"])");
    tovFBRequest_Send(request, kOnRequest, nullptr);
    settle();
    const char *first = tovFBRequest_ResponseArrayItemAsString(request, 1);
    fake::answerRequest("me", "GET", 200, R"({"b": "c"})");
    tovFBRequest_Send(request, kOnRequest, nullptr);
    EXPECT_EQ(settle().size(), 1u);
    EXPECT_EQ(tovFBRequest_ResponseType(request), TOV_FB_RESPONSE_DICTIONARY);
    EXPECT_EQ(tovFBRequest_ResponseArrayCount(request), 0);
    EXPECT_STREQ(tovFBRequest_ResponseDictionaryItemAsString(request, "b"), "c");
    EXPECT_STREQ(first, "b");
    tovFBRequest_Delete(request);

    // Deleted while the answer is on its way: nothing arrives.
    request = tovFBRequest_WithGraphPath(session, "me", nullptr);
    // Held answers wait for releaseHeld; deleting the request before then means its answer never
    // reaches a callback.
    fake::holdAnswers(true);
    tovFBRequest_Send(request, kOnRequest, nullptr);
    tovFBRequest_Delete(request);
    fake::releaseHeld();
    EXPECT_TRUE(settle().empty());
    tovFBTerminate(session);
}

TEST_F(SocialExt, RequestEntriesCheckTheirArguments) {
    tovFBSession *session = loggedIn();
    tovFBRequest *request = tovFBRequest_WithGraphPath(session, "me", nullptr);
    // Null paths, sessions and URLs give no request; a null parameter value or key is refused with
    // 1.
    EXPECT_EQ(tovFBRequest_WithGraphPath(session, nullptr, "GET"), nullptr);
    EXPECT_EQ(tovFBRequest_WithMethodName(nullptr, "m", nullptr), nullptr);
    EXPECT_EQ(tovFBRequest_WithURL(session, nullptr, nullptr), nullptr);
    EXPECT_EQ(tovFBRequest_AddParamString(request, "k", nullptr), 1);
    EXPECT_EQ(tovFBRequest_AddParamNumber(request, nullptr, 1), 1);
    EXPECT_EQ(tovFBRequest_ResponseType(nullptr), TOV_FB_RESPONSE_OTHER);
    EXPECT_EQ(tovFBRequest_ResponseDictionaryContainsItem(request, nullptr), 0);
    // Sending a null request fails with 1 and sets the extension error to 1; no graph request is
    // sent, since the valid request is never sent.
    EXPECT_EQ(tovFBRequest_Send(nullptr, kOnRequest, nullptr), 1);
    EXPECT_EQ(tovFacebookGetError(), 1);
    EXPECT_TRUE(calls("request.graph").empty());
    tovFBRequest_Delete(request);
    tovFBTerminate(session);
}

TEST_F(SocialExt, JsonReaderRefusesWhatIsNotJson) {
    // Refused: empty text, unclosed object, trailing comma, missing colon, leading zero, unknown
    // escape, lone surrogate escape, truncated literal, two values, and a raw newline inside a
    // string.
    const char *refused[] = {"",        "{",           "[1,]", "{\"a\" 1}", "01",
                             "\"\\x\"", "\"\\ud800\"", "tru",  "1 2",       "\"a\nb\""};
    for (const char *text : refused) {
        SCOPED_TRACE(text);
        socialnet::Value value;
        EXPECT_FALSE(socialnet::parseJson(text, std::strlen(text), value));
    }
    // 100 nested lists are refused while 60 are read, so the depth limit is at least 60 and below
    // 100.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    socialnet::Value value;
    EXPECT_FALSE(socialnet::parseJson(deep.data(), deep.size(), value));
    const std::string fine = std::string(60, '[') + std::string(60, ']');
    EXPECT_TRUE(socialnet::parseJson(fine.data(), fine.size(), value));
}

class ShareSheet : public SocialExt {
  protected:
    // Each run gets its own ROM folder named by process id, holding one image file and one text
    // file, and TOV_ROM_DIR points at it for the file-path entries.
    void SetUp() override {
        SocialExt::SetUp();
        root_ =
            std::filesystem::temp_directory_path() / ("social-sheet-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root_ / "images");
        // Written in binary mode with an explicit length of 12, so every byte of the string
        // reaches the file.
        std::ofstream(root_ / "images" / "shot.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1A\n....", 12);
        std::ofstream(root_ / "notes.txt") << "not an image";
        ::setenv("TOV_ROM_DIR", root_.c_str(), 1);
        fake::setShareSheetAvailable(true);
    }
    void TearDown() override {
        ::unsetenv("TOV_ROM_DIR");
        std::filesystem::remove_all(root_);
        SocialExt::TearDown();
    }
    std::filesystem::path root_;
};

TEST_F(ShareSheet, WithoutTheServiceThereIsNoSheet) {
    // Without the service, IsAvailable is 0 and Create gives no sheet; turning it back on makes it
    // available again.
    fake::setShareSheetAvailable(false);
    EXPECT_EQ(tovFBSLComposeViewController_IsAvailable(), 0);
    EXPECT_EQ(tovFBSLComposeViewController_Create(), nullptr);
    fake::setShareSheetAvailable(true);
    EXPECT_EQ(tovFBSLComposeViewController_IsAvailable(), 1);
}

TEST_F(ShareSheet, TheSheetShowsWhatWasAddedAndReportsHowItClosed) {
    // A 2 by 2 image with 4 bytes per pixel, 16 bytes in all, compared byte for byte with what is
    // shown.
    const uint8_t pixels[2 * 2 * 4] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 9};
    const struct {
        socialnet::SheetResult closed;
        tovResult result;
    } cases[] = {{socialnet::SheetResult::Done, 0}, {socialnet::SheetResult::Cancelled, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        fake::reset();
        fake::setShareSheetAvailable(true);
        tovFBSLComposeViewController *sheet = tovFBSLComposeViewController_Create();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(tovFBSLComposeViewController_SetInitialText(sheet, "New score!"), 0);
        EXPECT_EQ(tovFBSLComposeViewController_AddURL(sheet, "https://example.org/a"), 0);
        // Text that is not a URL is refused with 1 and is missing from the shown list.
        EXPECT_EQ(tovFBSLComposeViewController_AddURL(sheet, "not a url"), 1);
        EXPECT_EQ(tovFBSLComposeViewController_AddImageWithData(sheet, pixels, 2, 2), 0);
        EXPECT_EQ(tovFBSLComposeViewController_AddImageWithFilePath(sheet, "images\\shot.png"), 0);
        // A text file is refused, as are a path climbing out of the folder with ".." and a missing
        // file.
        EXPECT_EQ(tovFBSLComposeViewController_AddImageWithFilePath(sheet, "notes.txt"), 1);
        EXPECT_EQ(tovFBSLComposeViewController_AddImageWithFilePath(sheet, "..\\etc\\shot.png"), 1);
        EXPECT_EQ(tovFBSLComposeViewController_AddImageWithFilePath(sheet, "missing.png"), 1);
        fake::scriptSheets({c.closed});
        int marker = 0;
        // The close is reported through callback id 5, with the sheet as handle and this user
        // data.
        EXPECT_EQ(tovFBSLComposeViewController_Show(sheet, kOnSheet, &marker), 0);
        const auto got = settle();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].callbackId, 5);
        EXPECT_EQ(got[0].handle, sheet);
        EXPECT_EQ(got[0].result, c.result);
        EXPECT_EQ(got[0].userData, &marker);

        const auto shown = calls("sheet.present");
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].target, "New score!");
        EXPECT_EQ(shown[0].list, Strings{"https://example.org/a"});
        // Two images are shown: the pixel data first, then the accepted file.
        ASSERT_EQ(shown[0].images.size(), 2u);
        EXPECT_EQ(shown[0].images[0].width, 2);
        EXPECT_EQ(shown[0].images[0].pixels,
                  std::string(reinterpret_cast<const char *>(pixels), sizeof pixels));
        EXPECT_EQ(shown[0].images[1].file, (root_ / "images" / "shot.png").string());
        // Each show ends with exactly one dismiss.
        EXPECT_EQ(calls("sheet.dismiss").size(), 1u);
        EXPECT_EQ(tovFBSLComposeViewController_Delete(sheet), 0);
    }
    // Deleting each sheet leaves no live objects in the service.
    EXPECT_EQ(fake::liveObjects(), 0);
}

TEST_F(ShareSheet, RefusalsAndBadArgumentsReportOne) {
    tovFBSLComposeViewController *sheet = tovFBSLComposeViewController_Create();
    const uint8_t pixel[4] = {};
    // Null pixels, a zero width and a 65536 by 65536 size are refused.
    EXPECT_EQ(tovFBSLComposeViewController_AddImageWithData(sheet, nullptr, 1, 1), 1);
    EXPECT_EQ(tovFBSLComposeViewController_AddImageWithData(sheet, pixel, 0, 1), 1);
    EXPECT_EQ(tovFBSLComposeViewController_AddImageWithData(sheet, pixel, 65536, 65536), 1);
    EXPECT_EQ(tovFBSLComposeViewController_SetInitialText(sheet, nullptr), 1);
    EXPECT_EQ(tovFBSLComposeViewController_Show(nullptr, kOnSheet, nullptr), 1);
    EXPECT_EQ(tovFBSLComposeViewController_Delete(nullptr), 1);
    // The bad-argument calls leave the extension error at 1.
    EXPECT_EQ(tovFacebookGetError(), 1);

    fake::setSheetRefuses(true);
    EXPECT_EQ(tovFBSLComposeViewController_AddURL(sheet, "https://example.org"), 1);
    EXPECT_EQ(tovFBSLComposeViewController_AddImageWithData(sheet, pixel, 1, 1), 1);
    EXPECT_EQ(tovFBSLComposeViewController_RemoveAllURLs(sheet), 1);
    EXPECT_EQ(tovFBSLComposeViewController_RemoveAllImages(sheet), 1);
    fake::setSheetRefuses(false);
    EXPECT_EQ(tovFBSLComposeViewController_RemoveAllImages(sheet), 0);
    EXPECT_EQ(tovFacebookGetError(), 0); // refusals are results, not errors

    // Deleted while shown: its closing is not reported.
    fake::holdAnswers(true);
    // The show's close is held and the sheet deleted before release, so no callback arrives.
    tovFBSLComposeViewController_Show(sheet, kOnSheet, nullptr);
    tovFBSLComposeViewController_Delete(sheet);
    fake::releaseHeld();
    EXPECT_TRUE(settle().empty());
}

} // namespace
