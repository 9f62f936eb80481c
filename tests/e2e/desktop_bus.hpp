// A desktop's session bus of a test's own: the bus daemon with the session
// bus's rules, on which the accessibility bus (at-spi2-core) starts when a
// program first asks for it, and on which a test may put a stand-in
// settings portal. The program and the test's readers get its address in
// DBUS_SESSION_BUS_ADDRESS.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "e2e/app_fixture.hpp"
#include "e2e/e2e_support.hpp"

namespace e2e {

class DesktopBus {
public:
    // Empty address() and the reason in why() when it did not start.
    explicit DesktopBus(const fs::path& folder) {
        if (program_on_path("dbus-daemon").empty()) {
            why_ = "dbus-daemon is not installed: scripts/deps test installs it";
            return;
        }
        const fs::path out = folder / "bus.out", err = folder / "bus.err";
        daemon_ = std::make_unique<Process>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            current_environment(), out, err);
        if (!wait_until([&] { return read_file(out).find('\n') != std::string::npos; }, 10s)) {
            why_ = "the session bus did not start: " + read_file(err);
            return;
        }
        address_ = read_file(out);
        address_.pop_back();
    }

    const std::string& address() const { return address_; }
    const std::string& why() const { return why_; }
    void add_to(std::map<std::string, std::string>& env) const { env["DBUS_SESSION_BUS_ADDRESS"] = address_; }

private:
    std::unique_ptr<Process> daemon_;
    std::string address_;
    std::string why_;
};

// A fixture whose program runs on a desktop bus of the test's own.
class OnDesktopBus : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        if (HasFatalFailure()) return;
        bus_ = std::make_unique<DesktopBus>(home().parent_path());
        ASSERT_EQ(bus_->why(), "");
    }
    const DesktopBus& bus() const { return *bus_; }
    // The program's environment on that bus.
    std::map<std::string, std::string> environment(const std::string& mail_url) const {
        auto env = app_environment(mail_url);
        bus_->add_to(env);
        return env;
    }

private:
    std::unique_ptr<DesktopBus> bus_;
};

}  // namespace e2e
