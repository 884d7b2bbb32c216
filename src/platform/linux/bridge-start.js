(function () {
  'use strict';
  var ORIGIN = '@ORIGIN@/';
  if (String(window.location.href).indexOf(ORIGIN) !== 0) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@HANDLER@'];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY = '@KEY@';
  // 'off' where the program switched WebKit's accelerated compositing off (no usable GPU): every animation
  // frame is then a repaint on the processor, which the page keeps to a minimum.
  var COMPOSITING = '@COMPOSITING@' !== 'off';
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var define = Object.defineProperty;
  var freeze = Object.freeze;
  var NativePromise = Promise;
  var NativeMap = Map;
  var logError = console.error.bind(console);
  var callbacks = new NativeMap();
  var listeners = new NativeMap();
  var nextCallbackId = 1;

  function textOf(err) {
    if (typeof err === 'string') return err;
    if (err && typeof err.message === 'string') return err.message;
    return String(err);
  }

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function runCallback(id, data) {
    var entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(data);
    } catch (err) {
      logError(err);
    }
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) runCallback(batch[i][0], batch[i][1]);
  }

  function rememberListener(event, eventId, handlerId) {
    var byId = listeners.get(event);
    if (!byId) {
      byId = new NativeMap();
      listeners.set(event, byId);
    }
    byId.set(eventId, handlerId);
  }

  function unregisterListener(event, eventId) {
    var byId = listeners.get(event);
    if (!byId) return;
    var handlerId = byId.get(eventId);
    byId.delete(eventId);
    if (handlerId !== undefined) callbacks.delete(handlerId);
  }

  function invoke(cmd, args) {
    var name = String(cmd);
    var argsText;
    try {
      argsText = args === undefined ? '{}' : stringify(args);
    } catch (err) {
      return NativePromise.reject(textOf(err));
    }
    if (argsText === undefined) argsText = '{}';
    var message = '{"key":"' + KEY + '","cmd":' + stringify(name) + ',"args":' + argsText + '}';
    return new NativePromise(function (resolve, reject) {
      post(message).then(function (raw) {
        var answer;
        try {
          answer = parse(raw);
        } catch {
          reject('unreadable answer from the shell');
          return;
        }
        if (answer && answer.ok === true) {
          if (name === 'event|listen' && args && typeof answer.value === 'number') {
            rememberListener(args.event, answer.value, args.handler);
          }
          resolve(answer.value);
        } else {
          reject(answer && typeof answer.error === 'string' ? answer.error : 'no answer from the shell');
        }
      }, function (err) {
        reject(textOf(err));
      });
    });
  }

  define(window, '__QZ_DESKTOP__', { value: true, writable: false, configurable: false });
  define(window, '__QZ_COMPOSITING__', { value: COMPOSITING, writable: false, configurable: false });
  define(window, '__qzBridge', {
    value: freeze({ invoke: invoke, transformCallback: transformCallback, unregisterListener: unregisterListener }),
    writable: false,
    configurable: false
  });
  define(window, '__qzBridgeDeliver', { value: deliver, writable: false, configurable: false });
})();
