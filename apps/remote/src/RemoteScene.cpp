// Scene files (".krs"): the view flags and every routing page's panes in one XML document. The
// window handles the file, the log and the errors; the main component the document's top level
// and the pages; each routing page the content of its page element.
#include <juce_gui_basics/juce_gui_basics.h>

#include "MainAppWindow.h"
#include "MainComponent.h"
#include "MonitorSource.h"
#include "RemoteFiles.h"

namespace {

void Log(const juce::String& message) {
  if (juce::Logger::getCurrentLogger() != nullptr) juce::Logger::writeToLog(message);
}

// UTF-8 with its declaration, CR LF line ends, lines wrapped at 100 characters.
juce::XmlElement::TextFormat SceneTextFormat() {
  juce::XmlElement::TextFormat format;
  format.customEncoding = "UTF-8";
  format.newLineChars = "\r\n";
  format.lineWrapLength = 100;
  return format;
}

// Puts the bytes into the file. An existing file is replaced only once the new bytes are whole in
// a hidden file beside it, so a write that fails leaves it as it was.
bool WriteSceneFile(const juce::File& file, const juce::MemoryBlock& bytes) {
  if (file.existsAsFile()) {
    juce::TemporaryFile temporary(file, juce::TemporaryFile::useHiddenFile);
    {
      juce::FileOutputStream out(temporary.getFile());
      if (!out.openedOk() || !out.write(bytes.getData(), bytes.getSize())) return false;
      out.flush();
      if (out.getStatus().failed()) return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
  }
  if (file.exists()) return false;  // a folder or some other thing by that name: left alone
  bool written = false;
  {
    juce::FileOutputStream out(file);
    written = out.openedOk() && out.write(bytes.getData(), bytes.getSize());
    out.flush();
    written = written && !out.getStatus().failed();
  }
  if (!written) file.deleteFile();
  return written;
}

}  // namespace

void MainAppWindow::SaveScene(const juce::File& file) {
  Log("Save scene " + file.getFullPathName());
  try {
    juce::XmlElement root("Scene");
    root.setAttribute("Version", vorn::remote::kVersionText);
    if (MainComponent* main = GetMainComponent()) main->SaveScene(root);
    juce::MemoryOutputStream text(8192);
    root.writeTo(text, SceneTextFormat());
    if (!WriteSceneFile(file, text.getMemoryBlock())) Log("Could not write " + file.getFullPathName());
  } catch (...) {
    Log("SaveScene Exception!");
  }
}

void MainAppWindow::OpenScene(const juce::File& file) {
  Log("Open scene " + file.getFullPathName());
  try {
    // Any document element will do: neither the tag nor the version is checked.
    std::unique_ptr<juce::XmlElement> root = juce::parseXML(file);
    if (root == nullptr) return;
    if (MainComponent* main = GetMainComponent()) main->RestoreScene(*root);
  } catch (...) {
    Log("RestoreScene Exception!");
  }
}

void MainComponent::SaveScene(juce::XmlElement& root) {
  root.createNewChildElement("ShowAdapter")->setAttribute("Value", showAdapter_ ? 1 : 0);
  root.createNewChildElement("ShowQSlot")->setAttribute("Value", showQSlot_ ? 1 : 0);
  for (int page = 0; page < pageCount_; ++page) {
    juce::XmlElement* element = root.createNewChildElement("Kest");
    element->setAttribute("Connection", juce::String(page));
    if (auto* routing = dynamic_cast<MonitorSource*>(GetRoutingPage(page))) routing->SaveScene(*element);
  }
}

void MainComponent::RestoreScene(const juce::XmlElement& root) {
  if (const juce::XmlElement* e = root.getChildByName("ShowAdapter")) showAdapter_ = e->getBoolAttribute("Value");
  if (const juce::XmlElement* e = root.getChildByName("ShowQSlot")) showQSlot_ = e->getBoolAttribute("Value");
  // The pages take the flags at their next layout.
  if (adapterButton_ != nullptr) adapterButton_->setToggleState(showAdapter_, juce::dontSendNotification);
  if (qslotButton_ != nullptr) qslotButton_->setToggleState(showQSlot_, juce::dontSendNotification);
  for (int page = 0; page < pageCount_; ++page) {
    // The first element of any tag whose Connection is exactly the page number.
    const juce::String connection(page);
    const juce::XmlElement* element = nullptr;
    for (const juce::XmlElement* child : root.getChildIterator()) {
      if (child->hasAttribute("Connection") && child->getStringAttribute("Connection") == connection) {
        element = child;
        break;
      }
    }
    if (element == nullptr) continue;
    if (auto* routing = dynamic_cast<MonitorSource*>(GetRoutingPage(page))) routing->RestoreScene(*element);
  }
}
