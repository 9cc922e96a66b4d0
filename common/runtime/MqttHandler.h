// Base of every service: the set of catalogue topics it owns and the callbacks of the broker
// connection. A service adds itself to the connection in its constructor and removes itself first
// thing in its destructor, so no message reaches a half-destroyed service. Its topics are all in
// place before it adds itself: the connection indexes them then.
#pragma once

#include <set>

class MqttHandler {
public:
    virtual ~MqttHandler() = default;

    // Payload bytes are followed by a NUL that `length` does not count. The result is not used.
    virtual int OnMessage(const char* topic, const char* payload, int length) = 0;
    virtual void OnDisconnected() {}
    virtual void OnConnected() {}
    // Text equality with a topic of the set, never pointer equality; a filter of the set with
    // "+" or "#" takes the topics it matches.
    bool HasTopic(const char* topic) const;
    // Whether the topic filter has a "+" or "#" level.
    static bool IsWildcard(const char* filter);
    // MQTT matching of one topic against one filter.
    static bool TopicMatches(const char* filter, const char* topic);
    virtual const std::set<const char*>& GetTopics() const { return topics_; }

protected:
    // Catalogue pointers; one catalogue entry is one element.
    std::set<const char*> topics_;
};
