// Tells the window's own script world when this document sets up a leave
// question (a beforeunload handler), so that closing the window waits for a
// busy page to answer rather than dropping its unsaved work. A page can
// only make its own closing wait longer with this, never shorter.
(() => {
  "use strict";
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const EventType = Event;
  const toText = String;
  const doc = document;
  const questionEvent = __QUARNEL_LEAVE_QUESTION_EVENT__;
  let told = false;
  const tell = () => {
    if (told) return;
    told = true;
    apply(dispatch, doc, [new EventType(questionEvent)]);
  };

  const target = EventTarget.prototype;
  const add = target.addEventListener;
  // A method of an object literal: no prototype and the native's name.
  const { addEventListener } = {
    addEventListener(type, listener, options) {
      const receiver = this === undefined || this === null ? window : this;
      if (receiver === window && listener && toText(type) === "beforeunload") tell();
      return apply(add, this, arguments);
    },
  };
  Object.defineProperty(target, "addEventListener", {
    ...Object.getOwnPropertyDescriptor(target, "addEventListener"), value: addEventListener });

  // window.onbeforeunload and its body and frameset forms.
  for (const holder of [window, Window.prototype, HTMLBodyElement.prototype, HTMLFrameSetElement.prototype]) {
    const property = Object.getOwnPropertyDescriptor(holder, "onbeforeunload");
    if (!property || !property.set || !property.configurable) continue;
    const set = property.set;
    const wrapped = Object.getOwnPropertyDescriptor({
      set onbeforeunload(handler) {
        if (handler !== null && handler !== undefined) tell();
        apply(set, this, [handler]);
      },
    }, "onbeforeunload").set;
    Object.defineProperty(holder, "onbeforeunload", { ...property, set: wrapped });
  }
})();
