// Starts JUCE (message manager, fonts, image cache) once for the test process; painting into an
// image needs no display. The process counts as a standalone application, as the programs do, so
// JUCE's X11 layer (window tests) sets up as it does there: thread support and its own X error
// handlers, which ignore the requests a server without a window manager (Xvfb) rejects instead of
// letting Xlib end the process.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace {

class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        juce::JUCEApplicationBase::createInstance = &NoApplication;
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    void TearDown() override { juce.reset(); }

private:
    static juce::JUCEApplicationBase* NoApplication() { return nullptr; }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

}  // namespace
