// The desktop portal's file chooser, with a fake portal on a bus of the test's own, driven
// through the image picker and camera capture extensions as a game drives them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera.h"
#include "unit/host/picker/private_bus.h"
#include "unit/platform/imagepicker/picker_fixture.h"

namespace {

using tov::host::ImagePickerService;
using tov::host::PickerSource;

class PortalPicker : public tovtest::PickerRuntime {
  protected:
    void SetUp() override {
        PickerRuntime::SetUp();
        bus_ = std::make_unique<tovtest::PrivateBus>(root_);
        ASSERT_TRUE(bus_->start()) << "dbus-daemon could not be started";
    }
    void TearDown() override {
        g_tovDeviceGlobals.terminating.store(0);
        ui_->run([] { tov::host::closePortalPicker(); });
        tov::host::setImagePicker(nullptr);
        bus_->stop();
        PickerRuntime::TearDown();
    }
    ImagePickerService *open(const char *address) {
        ImagePickerService *service = nullptr;
        ui_->run([&] { service = tov::host::portalPicker(address); });
        return service;
    }
    // The portal answering as told, installed as the picker, the extensions started afresh.
    void usePortal(const std::vector<std::string> &answers) {
        ASSERT_TRUE(bus_->startPortal(answers));
        ImagePickerService *service = open(bus_->address().c_str());
        ASSERT_NE(service, nullptr);
        tov::host::setImagePicker(service);
        restart();
        ASSERT_EQ(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);
    }
    static std::string uri(const std::string &path) { return "pick:file://" + path; }

    std::unique_ptr<tovtest::PrivateBus> bus_;
};

TEST_F(PortalPicker, TheChooserIsThereOnlyWhereABusOffersOne) {
    // The session's own bus is never used here: the test names every address.
    EXPECT_EQ(open(bus_->address().c_str()), nullptr) << "a bus without a portal";
    EXPECT_EQ(open(("unix:path=" + (root_ / "nothing").string()).c_str()), nullptr)
        << "no bus at the address";
    ASSERT_TRUE(bus_->startPortal({}));
    ImagePickerService *service = open(bus_->address().c_str());
    ASSERT_NE(service, nullptr);
    for (PickerSource source : {PickerSource::PhotoLibrary, PickerSource::Camera}) {
        EXPECT_TRUE(service->sourceAvailable(source));
        EXPECT_EQ(service->availableMediaTypes(source),
                  tov::host::kPickerMediaImage | tov::host::kPickerMediaMovie);
    }
}

TEST_F(PortalPicker, WithoutAChooserThePickerAndCaptureAreUnavailable) {
    tov::host::setImagePicker(&tov::host::noImagePicker());
    restart();
    EXPECT_NE(tovExtGet("tovImagePicker", nullptr, 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovEdkErrorGet(tov::imagepicker::kExtensionId), 7);
    EXPECT_NE(tovExtGet("tovCameraCapture", nullptr, 0), TOV_RESULT_SUCCESS);
    EXPECT_EQ(tovEdkErrorGet(tov::camera::kCaptureExtensionId), 7);
}

TEST_F(PortalPicker, TheChoosersAnswerReachesTheGame) {
    const std::string photo = fixture("photo.png");
    const std::string movie = fixture("clip.mp4");
    std::string escaped = uri(photo);
    escaped.replace(escaped.rfind('.'), 1, "%2E");
    const char *photos = "title=Choose a photo filters=Photos:image/jpeg,image/png";
    const struct {
        const char *name;
        std::string answer;
        int32_t format;
        int32_t outcome, error, resultFormat;
        const char *asked; // the request's title and filters, where they matter
    } cases[] = {
        {"a photo as PNG", uri(photo), TOV_IMAGEPICKER_FORMAT_PNG, 1, 0, 2, photos},
        {"a photo as JPEG, its path escaped", escaped, TOV_IMAGEPICKER_FORMAT_JPG, 1, 0, 1, photos},
        {"a video", uri(movie), TOV_IMAGEPICKER_FORMAT_VIDEO, 1, 0, 5,
         "title=Choose a video filters=Videos:video/*"},
        {"a video where either may be picked", uri(movie), TOV_IMAGEPICKER_FORMAT_ANY, 1, 0, 5,
         "title=Choose a photo or video filters=Photos and videos:image/jpeg,image/png,video/*;"
         "Photos:image/jpeg,image/png;Videos:video/*"},
        {"cancelled", "cancel", TOV_IMAGEPICKER_FORMAT_PNG, 0, 1001, 0, nullptr},
        {"the portal's other end", "fail", TOV_IMAGEPICKER_FORMAT_PNG, -1, 6, 0, nullptr},
        {"the request refused", "refuse", TOV_IMAGEPICKER_FORMAT_PNG, -1, 6, 0, nullptr},
        {"a video where a photo was asked for", uri(movie), TOV_IMAGEPICKER_FORMAT_PNG, -1, 6, 0,
         nullptr},
        {"a file that is not there", uri(photo + ".gone"), TOV_IMAGEPICKER_FORMAT_PNG, -1, 6, 0,
         nullptr},
        {"a remote file", "pick:https://example.org/photo.png", TOV_IMAGEPICKER_FORMAT_PNG, -1, 6,
         0, nullptr},
    };
    std::vector<std::string> answers;
    for (const auto &c : cases)
        answers.push_back(c.answer);
    usePortal(answers);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        tovImagePickerReset();
        tovImagePickerGetError();
        EXPECT_EQ(tovImagePickerToBuffer(c.format, 0, -1, -1, 0, 0, nullptr), c.outcome);
        EXPECT_EQ(tovImagePickerGetError(), c.error);
        ASSERT_EQ(tovImagePickerGetCount(), c.outcome == 1 ? 1 : 0);
        if (c.outcome == 1) {
            EXPECT_EQ(tovImagePickerGetIndex(0)->format, c.resultFormat);
        }
        const std::string log = bus_->portalLog();
        const std::string last = log.substr(log.rfind("OpenFile "));
        if (c.asked) {
            EXPECT_EQ(last, "OpenFile " + std::string(c.asked) + "\n");
        }
    }
}

TEST_F(PortalPicker, CaptureTakesTheChosenPhoto) {
    usePortal({uri(fixture("photo.jpg"))});
    ASSERT_EQ(tovExtGet("tovCameraCapture", nullptr, 0), TOV_RESULT_SUCCESS);
    tovCameraCaptureResult *result = tovCameraCaptureToBuffer(TOV_CAMERA_CAPTURE_PNG);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->format, TOV_CAMERA_CAPTURE_PNG);
    EXPECT_EQ(std::memcmp(result->data, "\x89PNG", 4), 0);
    EXPECT_EQ(tovCameraCaptureRelease(result), TOV_RESULT_SUCCESS);
}

// Only the portal that made the request answers it: another program on the bus that sends the
// request's Response (to this program, or to everyone) or says the portal went away is not heard.
TEST_F(PortalPicker, AnAnswerFromAnotherProgramOnTheBusIsNotTaken) {
    usePortal({"forge:file://" + fixture("photo.png")});
    tovImagePickerGetError();
    EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), 0)
        << "the player's own answer is the cancel that came after the forged one";
    EXPECT_EQ(tovImagePickerGetError(), 1001);
    EXPECT_EQ(tovImagePickerGetCount(), 0);
    EXPECT_NE(bus_->portalLog().find("forged "), std::string::npos) << bus_->portalLog();
}

// The wait for the user is bounded by the portal's answer alone: a portal that goes away ends
// it as a failure, and the application quitting ends it with the chooser closed.
TEST_F(PortalPicker, APickEndsWhenThePortalGoesAwayOrTheApplicationQuits) {
    usePortal({"vanish", "never"});
    EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), -1);
    EXPECT_EQ(tovImagePickerGetError(), 6);

    // A portal that is there again, but whose user never answers.
    bus_->stopPortal();
    ASSERT_TRUE(bus_->startPortal({"never"}));
    std::thread quit([&] {
        if (bus_->portalLogged("OpenFile"))
            g_tovDeviceGlobals.terminating.store(1);
    });
    EXPECT_EQ(tovImagePickerToBuffer(TOV_IMAGEPICKER_FORMAT_PNG, 0, -1, -1, 0, 0, nullptr), -1);
    quit.join();
    EXPECT_EQ(tovImagePickerGetCount(), 0);
    EXPECT_TRUE(bus_->portalLogged("Close /org/freedesktop/portal/desktop/request/"))
        << bus_->portalLog();
}

} // namespace
