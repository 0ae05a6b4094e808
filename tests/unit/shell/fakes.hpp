/*
 * Gives tests a window host and native application that do no platform work. FakeWindowHost owns
 * ShellWindow objects in a vector, finds them by label, and builds new ones from a NewWindow spec
 * unless told to refuse. FakeNativeApplication records each activation policy the shell sets and
 * counts its hide calls, so a test can check what was asked of it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/system_tray.hpp"
#include "shell/window.hpp"

namespace quillory::testing {

class FakeNativeApplication : public NativeApplication {
public:
    // Every policy set is appended to policies in call order, while policy_ keeps just the latest
    // for activation_policy; before any call it reports regular.
    void set_activation_policy(ActivationPolicy policy) override {
        policies.push_back(policy);
        policy_ = policy;
    }
    ActivationPolicy activation_policy() const override { return policy_; }
    Result<void> hide() override {
        ++hides;
        return {};
    }
    std::vector<ActivationPolicy> policies;
    int hides = 0;

private:
    ActivationPolicy policy_ = ActivationPolicy::regular;
};

// Builds plain windows (no web view) and can refuse to.
class FakeWindowHost : public WindowHost {
public:
    NativeApplication& native_application() override { return app; }
    ShellWindow* find_window(std::string_view label) override {
        for (auto& w : owned) {
            if (w->label() == label) return w.get();
        }
        return nullptr;
    }
    std::vector<ShellWindow*> windows() override {
        std::vector<ShellWindow*> out;
        for (auto& w : owned) out.push_back(w.get());
        return out;
    }
    Result<ShellWindow*> build_window(const NewWindow& spec) override {
        // The spec is recorded before deciding, so a refused build still shows up in built. A
        // label already owned is refused the same way as refuse_builds.
        built.push_back(spec);
        if (refuse_builds || find_window(spec.label)) return fail("refused");
        owned.push_back(std::make_unique<ShellWindow>(spec.label, app, k_default_style_mask));
        owned.back()->resize(spec.width, spec.height);
        owned.back()->setWindowTitle(QString::fromStdString(spec.title));
        return owned.back().get();
    }
    // add skips build_window, so the window is not recorded in built and its label is not checked
    // for duplicates.
    ShellWindow& add(const std::string& label) {
        owned.push_back(std::make_unique<ShellWindow>(label, app, k_default_style_mask));
        return *owned.back();
    }

    FakeNativeApplication app;
    std::vector<NewWindow> built;
    bool refuse_builds = false;
    std::vector<std::unique_ptr<ShellWindow>> owned;
};

}  // namespace quillory::testing
