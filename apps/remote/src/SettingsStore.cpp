#include "SettingsStore.h"

#include "MainAppWindow.h"
#include "MainComponent.h"
#include "RemoteFiles.h"
#include "RemoteHost.h"

SettingsStore::SettingsStore(RemoteHost& host) : host_(host) { Load(); }

SettingsStore::~SettingsStore() {
  Save();
  for (auto* file : files_) {
    const juce::ScopedLock lock(file->getLock());
    if (file->needsToBeSaved()) file->save();
  }
  files_.clear();
}

std::unique_ptr<juce::PropertiesFile> SettingsStore::CreatePropertiesFile(const juce::String& applicationName) {
  const juce::PropertiesFile::Options options = host_.getPropertiesOptions(applicationName);
  return std::make_unique<juce::PropertiesFile>(vorn::remote::PropertiesFileFor(options), options);
}

namespace {

// A stored zoom the desktop cannot take (0 from a text that is not a number, a negative factor
// other than -1, or beyond the largest zoom the commands offer) counts as automatic.
float UsableZoom(double zoom) {
  if (zoom > 0.0 && zoom <= 4.0) return static_cast<float>(zoom);
  return -1.0f;
}

}  // namespace

// A file that cannot be read, or one cut off half-way, loads as an empty set of values, so every
// key below keeps its default.
void SettingsStore::Load() {
  files_.clear();
  files_.add(CreatePropertiesFile(kFileName).release());
  juce::PropertiesFile& file = *files_.getFirst();

  const juce::String openGL = file.getValue("UseOpenGL");
  if (openGL.isNotEmpty()) host_.UseOpenGL() = openGL.getIntValue() != 0;

  const juce::String zoom = file.getValue("Zoom");
  if (zoom.isNotEmpty()) host_.SetZoom(UsableZoom(zoom.getDoubleValue()));

  const juce::String onTop = file.getValue("AlwaysOnTop");
  if (onTop.isNotEmpty()) host_.SetAlwaysOnTop(onTop.getIntValue() != 0);

  const juce::String position = file.getValue("WindowPosition");
  host_.WindowPosition() = position.isNotEmpty() ? juce::Rectangle<int>::fromString(position)
                                                 : juce::Rectangle<int>(10, 10, 1024, 768);

  const juce::String connections = file.getValue("ValidConnections");
  host_.ValidConnections() = connections.isNotEmpty() ? static_cast<uint8_t>(connections.getIntValue() & 0xFF) : 3;

  host_.TcpipAddress() = file.getValue("TCPIPAddress");
}

void SettingsStore::Save() {
  juce::PropertiesFile* file = GetProperties();
  if (file == nullptr) return;
  file->setValue("UseOpenGL", host_.UseOpenGL() ? 1 : 0);
  file->setValue("Zoom", static_cast<double>(host_.GetZoom()));
  file->setValue("AlwaysOnTop", host_.GetAlwaysOnTop());
  if (MainAppWindow* window = host_.GetMainWindow()) {
    file->setValue("WindowPosition", window->getBounds().toString());
    file->setValue("ValidConnections", juce::String(static_cast<int>(host_.ValidConnections())));
    file->setValue("TCPIPAddress", host_.TcpipAddress());
    if (MainComponent* main = window->GetMainComponent()) main->SaveViewSettings(*file);
  }
}
