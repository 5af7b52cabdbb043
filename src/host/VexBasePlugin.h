#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Receives every host event, one at a time, on the host connection's thread.
class VexBasePlugin {
public:
    virtual ~VexBasePlugin() = default;

    virtual void Init() {}
    virtual void KeyDownForAction(const std::string& /*action*/, const std::string& /*context*/,
                                  const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void KeyUpForAction(const std::string& /*action*/, const std::string& /*context*/,
                                const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void TouchTapForAction(const std::string& /*action*/, const std::string& /*context*/,
                                   const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DialDownForAction(const std::string& /*action*/, const std::string& /*context*/,
                                   const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DialUpForAction(const std::string& /*action*/, const std::string& /*context*/,
                                 const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DialRotateForAction(const std::string& /*action*/, const std::string& /*context*/,
                                     const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void WillAppearForAction(const std::string& /*action*/, const std::string& /*context*/,
                                     const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void WillDisappearForAction(const std::string& /*action*/, const std::string& /*context*/,
                                        const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DeviceDidConnect(const std::string& /*deviceID*/, const nlohmann::json& /*deviceInfo*/) {}
    virtual void DeviceDidDisconnect(const std::string& /*deviceID*/) {}
    virtual void PropertyInspectorDidAppear(const std::string& /*action*/, const std::string& /*context*/,
                                            const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void PropertyInspectorDidDisappear(const std::string& /*action*/, const std::string& /*context*/,
                                               const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void ApplicationDidLaunch(const std::string& /*action*/, const std::string& /*context*/,
                                      const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void ApplicationDidTerminate(const std::string& /*action*/, const std::string& /*context*/,
                                         const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void SystemDidWakeUp(const std::string& /*action*/, const std::string& /*context*/,
                                 const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void TitleParametersDidChange(const std::string& /*action*/, const std::string& /*context*/,
                                          const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void SendToPlugin(const std::string& /*action*/, const std::string& /*context*/,
                              const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DidReceiveSettings(const std::string& /*action*/, const std::string& /*context*/,
                                    const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
    virtual void DidReceiveGlobalSettings(const std::string& /*action*/, const std::string& /*context*/,
                                          const nlohmann::json& /*payload*/, const std::string& /*deviceID*/) {}
};
