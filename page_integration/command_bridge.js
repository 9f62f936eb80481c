// The page-side command entry point, installed before any page script runs.
// It holds no secret and reaches no channel itself: a request goes as the
// detail of a command event on the document to the relay, which lives in a
// script world of its own that page scripts can't enter. The relay answers
// with a reply event: "<id>:1<answer JSON>" or "<id>:0<refusal text>".
(() => {
  "use strict";
  // Everything the entry point relies on is captured now, before page code
  // can replace it.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const toText = String;
  const PromiseType = Promise;
  const reject = Promise.reject;
  const EventType = CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const wasRelayed = Object.getOwnPropertyDescriptor(Event.prototype, "defaultPrevented").get;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, "detail").get;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const MapType = Map;
  const { get: mapGet, set: mapSet, delete: mapDelete } = Map.prototype;
  const doc = document;
  const commandEvent = __QUARNEL_COMMAND_EVENT__;
  const replyEvent = __QUARNEL_REPLY_EVENT__;
  const waiting = new MapType();
  let lastId = 0;

  const refusalText = (reason) =>
    reason !== null && typeof reason === "object" && "message" in reason ? toText(reason.message) : toText(reason);
  const refused = (reason) => apply(reject, PromiseType, [refusalText(reason)]);

  apply(listen, doc, [replyEvent, (event) => {
    const detail = apply(detailOf, event, []);
    if (typeof detail !== "string") return;
    const cut = apply(indexOf, detail, [":"]);
    const id = apply(slice, detail, [0, cut]);
    const call = apply(mapGet, waiting, [id]);
    if (cut < 0 || !call) return;
    apply(mapDelete, waiting, [id]);
    const text = apply(slice, detail, [cut + 2]);
    if (detail[cut + 1] !== "1") return call.refuse(text);
    try {
      call.answer(text === "" ? null : parse(text));
    } catch (error) {
      call.refuse(refusalText(error));
    }
  }, true]);

  function invoke(cmd, args = {}, options = undefined) {
    void options;  // transport options: one transport only
    let request;
    try {
      const argsText = stringify(args);
      request = '{"cmd":' + stringify(toText(cmd)) + ',"args":' + (argsText === undefined ? "{}" : argsText) + "}";
    } catch (error) {
      return refused(error);
    }
    const id = toText(++lastId);
    return new PromiseType((answer, refuse) => {
      apply(mapSet, waiting, [id, { answer, refuse }]);
      const event = new EventType(commandEvent, { detail: id + ":" + request, cancelable: true });
      apply(dispatch, doc, [event]);
      if (!apply(wasRelayed, event, [])) {
        apply(mapDelete, waiting, [id]);
        refuse("the command channel is not available");
      }
    });
  }

  Object.defineProperty(window, "__QUARNEL_INVOKE__", {
    value: Object.freeze(invoke),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
