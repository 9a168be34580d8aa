// The page's only way to the backend: window.__FOLDMIX__.invoke(cmd, args)
// and window.__FOLDMIX__.Channel. Injected before the page's own scripts.
(function installBridge(global) {
  "use strict";
  if (global.__FOLDMIX__) return;

  var CHANNEL_PREFIX = "__FOLDMIX_CHANNEL__:";
  var channels = new Map();
  var nextChannelId = 1;

  function Channel(onmessage) {
    if (!(this instanceof Channel)) throw new TypeError("Channel must be created with new");
    this.id = nextChannelId++;
    this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
    channels.set(this.id, this);
  }
  Channel.prototype.toJSON = function () {
    return CHANNEL_PREFIX + this.id;
  };

  function deliver(id, message) {
    var channel = channels.get(id);
    if (channel) channel.onmessage(message);
  }

  function handler() {
    var handlers = global.webkit && global.webkit.messageHandlers;
    return handlers && handlers.foldmix;
  }

  function asText(error) {
    if (typeof error === "string") return error;
    if (error && typeof error.message === "string") return error.message;
    return String(error);
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var target = handler();
      if (!target) {
        reject("The installer backend is not available");
        return;
      }
      var message;
      try {
        message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (error) {
        reject(asText(error));
        return;
      }
      Promise.resolve(target.postMessage(message)).then(function (reply) {
        var envelope;
        try {
          envelope = JSON.parse(reply);
        } catch (error) {
          reject("The installer backend sent an unreadable answer");
          return;
        }
        if (envelope && envelope.ok === true) resolve(envelope.value);
        else reject(envelope && typeof envelope.error === "string" ? envelope.error : "The installer backend failed");
      }, function (error) {
        reject(asText(error));
      });
    });
  }

  Object.defineProperty(global, "__FOLDMIX__", {
    value: Object.freeze({ invoke: invoke, Channel: Channel, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})(window);
