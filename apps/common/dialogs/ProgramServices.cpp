/*
 * Finds the running program's services, letting a scoped override win over the JUCE application
 * object.
 */
#include "dialogs/ProgramServices.h"

#include <juce_events/juce_events.h>

namespace {

ProgramServices* installed = nullptr;

}  // namespace

ProgramServices* ProgramServices::Current()
{
    if (installed != nullptr)
        return installed;
    return dynamic_cast<ProgramServices*>(juce::JUCEApplicationBase::getInstance());
}

ScopedProgramServices::ScopedProgramServices(ProgramServices& services) : previous(installed)
{
    installed = &services;
}

ScopedProgramServices::~ScopedProgramServices()
{
    // Nested scopes restore correctly only when they end in reverse order of creation.
    installed = previous;
}
