// The notifications extension over the notification-centre stand-in: what is scheduled, how
// arriving local and remote notifications reach the game, the launch notifications, cancelling
// by name and the remote registration with its actions.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "extensions/notifications/notifications.h"
#include "unit/extensions/bridge_fixture.h"

namespace {

namespace host = tov::host::notifications;
namespace fake = tov::host::notifications::fake;
namespace app = tov::notifications::app;
using Value = host::Value;
using Text = std::optional<std::string>;

// A record as the game saw it during its callback (the texts are freed afterwards).
struct Seen {
    // Fields are filled inside record while the game's callback runs. callbackId is the template
    // argument of record: 1 means the local callback and 2 the remote one.
    int32_t callbackId;
    // Each text is copied into an optional so that a null pointer (absent) stays distinct from an
    // empty string.
    Text name, message, data, category, action;
    uint64_t fireDate;
    uint16_t badge, unused;
};

// Turns a C string into a Text. A null pointer gives nullopt, so the tests can expect "absent"
// rather than "".
Text text(const char *value) {
    return value ? Text(value) : std::nullopt;
}

// Guards g_seen between record, which runs inside the game's callbacks, and takeSeen, which the
// test body calls.
std::mutex g_seenMutex;
std::vector<Seen> g_seen;

// A template, so each registration gets its own function pointer, and the id shows which callback
// fired. The record is copied out before returning, because its texts are freed once the callback
// ends.
template <int32_t Id> int32_t record(void *systemData, void *) {
    const auto &r = *static_cast<const tovIOSNotificationsEventInfo *>(systemData);
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seen.push_back({Id, text(r.name), text(r.message), text(r.data), text(r.category),
                      text(r.actionIdentifier), r.fireDate, r.badge, r.unused});
    return 0;
}

// Swapping with an empty vector hands back everything recorded so far and leaves g_seen empty for
// the next check.
std::vector<Seen> takeSeen() {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<Seen> result;
    result.swap(g_seen);
    return result;
}

// The fake centre reads the time from fixedClock. Dates above 1.7e9 lie in the future and stay
// scheduled: 1700000100 stays until fireNow is called. Dates below it are past: 1600000000 arrives
// by itself.
double g_now = 1.7e9;
double fixedClock() {
    return g_now;
}

class NotificationsExt : public tovtest::BridgeRuntime {
  protected:
    // The fakes and the app state are reset, and stale records are discarded, before the extension
    // registers. This way nothing from an earlier test can arrive. Local events go to record<1>
    // and remote ones to record<2>.
    void SetUp() override {
        BridgeRuntime::SetUp();
        fake::reset();
        fake::setClock(fixedClock);
        app::reset();
        takeSeen();
        tovIOSNotificationsRegisterExt();
        tovWord table[12];
        ASSERT_TRUE(lookUp("tovIOSNotifications", table)); // runs init
        ASSERT_EQ(tovIOSNotificationsRegister(TOV_NOTIFICATIONS_CALLBACK_LOCAL, record<1>, nullptr),
                  0);
        ASSERT_EQ(
            tovIOSNotificationsRegister(TOV_NOTIFICATIONS_CALLBACK_REMOTE, record<2>, nullptr), 0);
    }
    void TearDown() override {
        // drainUi lets the centre post what it still has queued, and the yield delivers it. The
        // fakes are then reset with no pending record holding texts.
        drainUi();
        tovDeviceYield(0); // nothing is left queued with texts
        fake::reset();
        app::reset();
        BridgeRuntime::TearDown();
    }
    // Lets what the centre queued arrive and the game's callbacks run.
    std::vector<Seen> arrivals() {
        // The UI side must be drained first, since that is where the centre posts. The yield then
        // runs the game's callbacks, and takeSeen collects their records.
        drainUi();
        tovDeviceYield(0);
        return takeSeen();
    }
};

// Builds a dictionary Value in entry order. Used to write remote payloads and their nested "aps"
// dictionaries inline.
Value dict(std::initializer_list<std::pair<const char *, Value>> entries) {
    Value v = Value::makeDictionary();
    for (const auto &e : entries)
        v.set(e.first, e.second);
    return v;
}
Value str(const char *s) {
    return Value::makeText(s);
}
Value num(int64_t n) {
    return Value::makeInteger(n);
}

// Each case pushes one remote payload and expects exactly one record on the remote callback (id
// 2). Remote records never carry a fire date or a value in unused.
TEST_F(NotificationsExt, RemotePayloadsBecomeRecordsSkippingValuesOfTheWrongKind) {
    const struct {
        const char *what;
        Value payload;
        Text name, message, data, category, action;
        uint16_t badge;
    } cases[] = {
        {"alert text",
         dict({{"name", str("n")},
               {"data", str("d")},
               {"aps", dict({{"alert", str("hi")}, {"badge", num(3)}, {"category", str("c")}})},
               {"ipn-action-identifier", str("act")}}),
         "n", "hi", "d", "c", "act", 3},
        {"alert dictionary with body",
         dict({{"aps", dict({{"alert", dict({{"body", str("b")}})}})}}),
         {},
         "b",
         {},
         {},
         {},
         0},
        {"alert dictionary without body",
         dict({{"aps", dict({{"alert", dict({{"title", str("t")}})}})}}),
         {},
         {},
         {},
         {},
         {},
         0},
        {"badge low 16 bits",
         dict({{"aps", dict({{"badge", num(70000)}})}}),
         {},
         {},
         {},
         {},
         {},
         4464},
        {"no aps", dict({{"name", str("only")}}), "only", {}, {}, {}, {}, 0},
        {"wrong kinds",
         dict({{"name", num(1)},
               {"data", num(2)},
               {"aps", dict({{"alert", num(4)}, {"badge", str("9")}, {"category", num(5)}})},
               {"ipn-action-identifier", dict({})}}),
         {},
         {},
         {},
         {},
         {},
         0},
        {"aps not a dictionary",
         dict({{"aps", str("x")}, {"data", str("d")}}),
         {},
         {},
         "d",
         {},
         {},
         0},
        {"alert body not a text",
         dict({{"aps", dict({{"alert", dict({{"body", num(1)}})}})}}),
         {},
         {},
         {},
         {},
         {},
         0},
    };
    // SCOPED_TRACE prefixes any failure with the case's description. Each case is drained by
    // arrivals before the next one is pushed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake::pushRemote(c.payload);
        const auto seen = arrivals();
        ASSERT_EQ(seen.size(), 1u);
        const Seen &s = seen[0];
        EXPECT_EQ(s.callbackId, 2);
        EXPECT_EQ(s.name, c.name);
        EXPECT_EQ(s.message, c.message);
        EXPECT_EQ(s.data, c.data);
        EXPECT_EQ(s.category, c.category);
        EXPECT_EQ(s.action, c.action);
        // The 70000 case shows the badge keeps only the low 16 bits: 70000 − 65536 = 4464.
        EXPECT_EQ(s.badge, c.badge);
        EXPECT_EQ(s.fireDate, 0u);
        EXPECT_EQ(s.unused, 0u);
    }
}

TEST_F(NotificationsExt, ACreatedNotificationIsScheduledAndArrivesAtItsDate) {
    // Positional fields: name, message, fire date, badge, a zero, then the data, followed by two
    // texts the test expects not to survive.
    tovIOSNotificationsEventInfo info{"daily", "Come back", 1700000100, 7,
                                      0,       "payload",   "ignored",  "ignored"};
    tovIOSNotificationsCreate(&info);
    EXPECT_EQ(tovIOSNotificationsGetScheduleSize(), 1);
    const auto all = fake::everScheduled();
    ASSERT_EQ(all.size(), 1u);
    const host::LocalNotification &n = all[0];
    EXPECT_TRUE(n.hasFireDate);
    EXPECT_EQ(n.fireDate, 1700000100.0);
    EXPECT_EQ(n.alertBody, "Come back");
    // The alert action and the sound are not taken from the info. The created notification gets
    // "View Details" and the host's default sound name.
    EXPECT_EQ(n.alertAction, "View Details");
    EXPECT_EQ(n.soundName, host::kDefaultSoundName);
    EXPECT_EQ(n.iconBadge, 7);
    EXPECT_STREQ(n.userInfo.findText("name"), "daily");
    EXPECT_STREQ(n.userInfo.findText("data"), "payload");
    // User info holds only name and data. This is why the arriving record's category and action
    // are absent further down.
    EXPECT_EQ(n.userInfo.entries.size(), 2u); // category and action identifier are not kept

    EXPECT_TRUE(arrivals().empty()); // its date has not come
    // fireNow(0) fires the first scheduled notification. Its date is 1700000100, ahead of the
    // fixed clock, so it would not fire on its own.
    ASSERT_TRUE(fake::fireNow(0));
    const auto seen = arrivals();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].callbackId, 1);
    EXPECT_EQ(seen[0].name, "daily");
    EXPECT_EQ(seen[0].message, "Come back");
    EXPECT_EQ(seen[0].data, "payload");
    EXPECT_EQ(seen[0].fireDate, 1700000100u);
    EXPECT_EQ(seen[0].badge, 7);
    EXPECT_EQ(seen[0].category, std::nullopt);
    EXPECT_EQ(seen[0].action, std::nullopt);
    // Once fired, the notification is no longer counted in the schedule.
    EXPECT_EQ(tovIOSNotificationsGetScheduleSize(), 0);
}

TEST_F(NotificationsExt, NotificationsWithoutADateOrWithAPastDateArriveOnTheirOwn) {
    // A fire date of 0 means "no date", so the notification is delivered at once. Both its name
    // and its data are null.
    tovIOSNotificationsEventInfo now{nullptr, "now", 0, 0, 0, nullptr, nullptr, nullptr};
    // 1600000000 lies before the fixed clock's 1.7e9, so this one arrives without fireNow. Its
    // badge of 65535 is the largest that fits the 16-bit field.
    tovIOSNotificationsEventInfo past{nullptr, nullptr, 1600000000, 65535,
                                      0,       nullptr, nullptr,    nullptr};
    tovIOSNotificationsCreate(&now);
    tovIOSNotificationsCreate(&past);
    const auto all = fake::everScheduled();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].hasFireDate);
    EXPECT_EQ(all[0].userInfo.kind, Value::Kind::None); // no name, no data: no user info
    EXPECT_FALSE(all[1].hasAlertBody);
    // Both arrive in creation order. The undated one reports fireDate 0, and the past one keeps
    // its original date.
    const auto seen = arrivals();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "now");
    EXPECT_EQ(seen[0].fireDate, 0u);
    EXPECT_EQ(seen[0].name, std::nullopt);
    EXPECT_EQ(seen[0].data, std::nullopt);
    EXPECT_EQ(seen[1].fireDate, 1600000000u);
    EXPECT_EQ(seen[1].badge, 65535);
    EXPECT_EQ(seen[1].message, std::nullopt);
}

TEST_F(NotificationsExt, EraseCancelsTheFirstWithTheNameOrAll) {
    // The null entry creates an unnamed notification. The four dates are 1800000000 plus 0 to 3,
    // so each can be identified by its offset.
    const char *names[] = {"a", "b", "a", nullptr};
    for (int i = 0; i < 4; ++i) {
        tovIOSNotificationsEventInfo info{names[i], nullptr, 1800000000u + i, 0,
                                          0,        nullptr, nullptr,         nullptr};
        tovIOSNotificationsCreate(&info);
    }
    // Lists the offsets of what is still scheduled, in schedule order. Offset 1 is "b" and offset
    // 3 is the unnamed one.
    auto dates = [] {
        std::vector<double> result;
        for (const auto &n : host::scheduled())
            result.push_back(n.fireDate - 1800000000.0);
        return result;
    };
    // Traced from the steps: "a" cancels offset 0 and returns 0. "zzz" matches nothing and returns
    // 1. The next "a" cancels offset 2. A further "a" or "A" returns 1, so matching is
    // case-sensitive. A null name cancels everything and returns 0.
    const struct {
        const char *name;
        int32_t result;
        std::vector<double> left;
    } steps[] = {
        {"a", 0, {1, 2, 3}}, {"zzz", 1, {1, 2, 3}}, {"a", 0, {1, 3}},
        {"a", 1, {1, 3}},    {"A", 1, {1, 3}},      {nullptr, 0, {}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name ? step.name : "(null)");
        EXPECT_EQ(tovIOSNotificationsErase(step.name), step.result);
        EXPECT_EQ(dates(), step.left);
    }
    // All remaining dates lie after the fixed clock and were cancelled, so nothing is delivered.
    ASSERT_TRUE(arrivals().empty());
}

TEST_F(NotificationsExt, TheLaunchNotificationsArePostedOnceLocalFirst) {
    host::LocalNotification local;
    local.hasAlertBody = true;
    local.alertBody = "local body";
    // 0x12345 does not fit in 16 bits. The record below shows it arriving as 0x2345.
    local.iconBadge = 0x12345;
    const Value remote = dict({{"name", str("r")}, {"aps", dict({{"alert", str("remote")}})}});
    app::setLaunchNotifications(&local, &remote);
    // Returns 1 while launch notifications are set. After app::reset at the end of the test, it
    // returns 0.
    EXPECT_EQ(tovIPhone_AppStartedWithNotification(), 1);

    // Each call posts at most one launch notification and reports which kind it posted: local on
    // the first call, remote on the second, none after that.
    EXPECT_EQ(tovIOSNotificationsGetLaunchNotification(), TOV_NOTIFICATIONS_LAUNCH_LOCAL);
    auto seen = arrivals();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].callbackId, 1);
    EXPECT_EQ(seen[0].message, "local body");
    EXPECT_EQ(seen[0].badge, 0x2345);

    EXPECT_EQ(tovIOSNotificationsGetLaunchNotification(), TOV_NOTIFICATIONS_LAUNCH_REMOTE);
    seen = arrivals();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].callbackId, 2);
    EXPECT_EQ(seen[0].name, "r");

    EXPECT_EQ(tovIOSNotificationsGetLaunchNotification(), TOV_NOTIFICATIONS_LAUNCH_NONE);
    EXPECT_TRUE(arrivals().empty());

    // app::reset clears the launch notifications just set, so the app no longer counts as started
    // with one.
    app::setLaunchNotifications(&local, nullptr);
    app::reset();
    EXPECT_EQ(tovIPhone_AppStartedWithNotification(), 0);
}

TEST_F(NotificationsExt, AnActionOnARemoteNotificationCarriesItsIdentifierAndIsKept) {
    // The action is handled on the UI side, as the platform would do it.
    ui_->run([] {
        app::handleRemoteAction("reply", dict({{"aps", dict({{"alert", str("m")}})}}));
    });
    auto seen = arrivals();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].action, "reply");
    // The action's notification is kept as the remote launch notification. Asking for it posts the
    // same payload again, with the same action identifier.
    EXPECT_EQ(tovIOSNotificationsGetLaunchNotification(), TOV_NOTIFICATIONS_LAUNCH_REMOTE);
    seen = arrivals();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].action, "reply");
    EXPECT_EQ(seen[0].message, "m");
}

TEST_F(NotificationsExt, ArrivalsWithoutARegistrationOrWithoutDataPostNothing) {
    // Unregistering record<2> leaves the remote payload below with nowhere to go. It is dropped,
    // while the texts it carried are freed.
    ASSERT_EQ(tovIOSNotificationsUnRegister(TOV_NOTIFICATIONS_CALLBACK_REMOTE, record<2>), 0);
    fake::pushRemote(dict({{"name", str("lost")}, {"data", str("texts are freed")}}));
    EXPECT_TRUE(arrivals().empty());
    int32_t results[2] = {-1, -1};
    ui_->run([&] {
        // Both handlers are called directly with null system data, on the UI side. Each returns 0
        // and posts nothing.
        results[0] = tov::notifications::localNotificationHandler(nullptr, nullptr);
        results[1] = tov::notifications::remoteNotificationHandler(nullptr, nullptr);
    });
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(arrivals().empty());
}

TEST_F(NotificationsExt, RegisteringTheAppPassesTheCategoriesAndTheTokenArrives) {
    // No token exists until a registration has been answered.
    EXPECT_EQ(tovIOSNotificationsGetRemoteNotificationToken(), nullptr);
    // The three flags after the title map, as the checks below show, to foreground,
    // authenticationRequired and destructive.
    tovIOSNotificationsRegisterAction("invite", "accept", "Accept", 1, 0, 0);
    tovIOSNotificationsRegisterAction("chat", "reply", "Reply", 0, 1, 0);
    tovIOSNotificationsRegisterAction("invite", "decline", "Decline", 0, 0, 1);
    tovIOSNotificationsRegisterApp(TOV_NOTIFICATIONS_TYPE_ALERT | TOV_NOTIFICATIONS_TYPE_BADGE);
    auto reg = fake::registration();
    EXPECT_TRUE(reg.registered);
    // ALERT | BADGE is passed through as the types value 5.
    EXPECT_EQ(reg.types, 5u);
    ASSERT_TRUE(reg.withCategories);
    // Actions are grouped into categories by identifier, in order of first use. "invite" holds
    // accept and decline, and "chat" holds reply.
    ASSERT_EQ(reg.categories.size(), 2u);
    EXPECT_EQ(reg.categories[0].identifier, "invite");
    ASSERT_EQ(reg.categories[0].actions.size(), 2u);
    EXPECT_EQ(reg.categories[0].actions[0].identifier, "accept");
    EXPECT_TRUE(reg.categories[0].actions[0].foreground);
    EXPECT_EQ(reg.categories[0].actions[1].title, "Decline");
    EXPECT_TRUE(reg.categories[0].actions[1].destructive);
    EXPECT_TRUE(reg.categories[1].actions[0].authenticationRequired);
    // The token answer reaches the extension only once the UI side has been drained.
    drainUi();
    EXPECT_STREQ(tovIOSNotificationsGetRemoteNotificationToken(),
                 "8f3c2a1b 55d0e4a9 0b7c6d21 e3f4a5b6 c7d8e9f0 01234567 89abcdef 10325476");

    tovIOSNotificationsUnRegisterApp();
    EXPECT_FALSE(fake::registration().registered);
    tovIOSNotificationsRegisterApp(TOV_NOTIFICATIONS_TYPE_SOUND);
    reg = fake::registration();
    // Registering clears the pending actions. A later registration without new actions therefore
    // passes no categories.
    EXPECT_FALSE(reg.withCategories); // the actions were forgotten
    EXPECT_TRUE(reg.categories.empty());

    // A platform without settings: the older registration with the types alone; without
    // actions, none are kept.
    fake::setSupport(false, false);
    tovIOSNotificationsRegisterAction("x", "y", "z", 0, 0, 0);
    tovIOSNotificationsRegisterApp(TOV_NOTIFICATIONS_TYPE_ALERT);
    // With both supports off, the types-only call is made, and ALERT alone is logged as 4.
    EXPECT_EQ(fake::journal().back(), "registerForRemoteNotificationTypes 4");
    fake::setSupport(true, true);
    tovIOSNotificationsRegisterApp(TOV_NOTIFICATIONS_TYPE_ALERT);
    EXPECT_FALSE(fake::registration().withCategories);
}

TEST_F(NotificationsExt, TheTokenIsTrimmedAndCutToItsBuffer) {
    // A token of 100 characters, too long for the extension's buffer.
    const std::string long100(100, 'f');
    const struct {
        const char *description;
        const char *token;
    } cases[] = {
        {"<ab cd ef>", "ab cd ef"}, {"<<x>>", "x"},  {"plain", "plain"},
        {long100.c_str(), nullptr}, {"<>", nullptr}, // an empty token reads as none
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.description);
        fake::setRegistrationAnswer(c.description);
        // Registering with no types is enough to make the fake answer with the scripted token.
        tovIOSNotificationsRegisterApp(0);
        drainUi();
        const char *token = tovIOSNotificationsGetRemoteNotificationToken();
        // The long case is found by comparing pointers, since its description is long100's own
        // buffer. Its token is cut to 71 characters.
        if (c.description == long100.c_str()) {
            EXPECT_EQ(std::string(token), std::string(71, 'f'));
        } else if (!c.token) {
            EXPECT_EQ(token, nullptr);
        } else {
            EXPECT_STREQ(token, c.token);
        }
    }
    // A failed registration leaves no token behind.
    app::reset();
    fake::setRegistrationAnswer(nullptr);
    tovIOSNotificationsRegisterApp(0);
    drainUi();
    EXPECT_EQ(tovIOSNotificationsGetRemoteNotificationToken(), nullptr);
}

TEST_F(NotificationsExt, TheAppBadgeIsSet) {
    // The badge is passed straight to the host's icon badge, and 0 clears it.
    tovIOSNotificationsSetAppBadge(12);
    EXPECT_EQ(host::iconBadge(), 12);
    tovIOSNotificationsSetAppBadge(0);
    EXPECT_EQ(host::iconBadge(), 0);
}

} // namespace
