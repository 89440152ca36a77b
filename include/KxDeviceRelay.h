// A device's host object seen through another (KX_SMIS_SNAP::KxDeviceRelay), for the objects that
// stand between the engine and a device for a while: a batch call's device, a tolerated step.
#pragma once

#include "platform/KXSO.h"

#include <string>

namespace KX_SMIS_SNAP {

// A device's host object seen through another: every operation passes on to the inner object.
// Subclasses change what they need (held error reports).
class KxDeviceRelay : public KXSO::SnapInfo {
public:
    // Stores the pointer without a null check, and the forwarding methods dereference it
    // unconditionally, so inner must be non-null and must outlive the relay.
    explicit KxDeviceRelay(KXSO::SnapInfo* inner) : m_Inner(inner) {}
    // Gives direct access to the wrapped object; calls made through it skip whatever a subclass of
    // the relay overrides.
    KXSO::SnapInfo* inner() const { return m_Inner; }

    // buf and len go through untouched: len is a reference, so a length the inner object writes
    // lands in the caller's own variable.
    int getSnapName(char* buf, unsigned short& len) override { return m_Inner->getSnapName(buf, len); }
    int getArrayInfo(char* buf, unsigned short& len) override { return m_Inner->getArrayInfo(buf, len); }
    int selectArray(const char* arrayId) override { return m_Inner->selectArray(arrayId); }
    int getHostId(char* buf, unsigned short& len) override { return m_Inner->getHostId(buf, len); }
    int setSnapFlag(int flag) override { return m_Inner->setSnapFlag(flag); }
    unsigned int getSnapFlags() override { return m_Inner->getSnapFlags(); }
    int getStatus() override { return m_Inner->getStatus(); }
    int setStatus(int status) override { return m_Inner->setStatus(status); }
    int getDevicePath(char* buf, unsigned short& len) override { return m_Inner->getDevicePath(buf, len); }
    int getSnapDevicePath(char* buf, unsigned short& len) override { return m_Inner->getSnapDevicePath(buf, len); }
    int setSnapDevicePath(const char* name) override { return m_Inner->setSnapDevicePath(name); }
    int getMetadata(int id, char* buf, unsigned short& len) override { return m_Inner->getMetadata(id, buf, len); }
    int setMetadata(int id, const char* text) override { return m_Inner->setMetadata(id, text); }
    // A subclass that overrides this catches only reports made through the relay; a report the
    // inner object makes on itself runs on its own object and does not come back here.
    int reportError(int number, const char* text) override { return m_Inner->reportError(number, text); }
    int getError(int& code, char* text, int textLen) override { return m_Inner->getError(code, text, textLen); }
    int logMessage(int level, const char* text) override { return m_Inner->logMessage(level, text); }
    // A variadic function cannot pass its "..." on to another one, so this cannot be a one-line
    // forward like its neighbours. The format attribute counts the implicit this as argument 1,
    // which makes format number 4 and the first value 5.
    int logFormat(int level, const char* tag, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));
    unsigned short getEngineId() override { return m_Inner->getEngineId(); }
    int getConfigNumber(const char* key, int& value) override { return m_Inner->getConfigNumber(key, value); }
    // len is an int here, not the unsigned short of the other buffer getters, so the two kinds of
    // length variable cannot be interchanged.
    int getConfigString(const char* key, char* buf, int& len) override {
        return m_Inner->getConfigString(key, buf, len);
    }
    int setMetadataString(int id, const char* text) override { return m_Inner->setMetadataString(id, text); }
    int getValue(int id, int& value) override { return m_Inner->getValue(id, value); }
    int getControlHostId() override { return m_Inner->getControlHostId(); }
    int getSourceDevice(std::string& name) override { return m_Inner->getSourceDevice(name); }
    int getMetadataString(int id, std::string& text) override { return m_Inner->getMetadataString(id, text); }
    int getConfigText(const char* key, std::string& text) override { return m_Inner->getConfigText(key, text); }

private:
    // Not owned: the relay never deletes it, and a copied relay points to the same inner object.
    KXSO::SnapInfo* m_Inner;
};

}  // namespace KX_SMIS_SNAP
