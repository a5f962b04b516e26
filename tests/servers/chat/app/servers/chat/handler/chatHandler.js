'use strict';

// chat.chatHandler.sendprivate: delivers one private message within the sender's room.
//
// Request {"content": <text>, "target": <chat id>}. The target's uid "<target>*<rid>" gets the
// push "onChat" {"msg": content, "from": <sender's chat id>, "target": target}; the answer is
// {"code": 200}. Sending to one's own chat id works (clients use it as a keep-alive echo).
// A target that is not in the room, a sender that has not entered, or a malformed request is
// answered {"code": 500, "error": true, "message": ...}.
module.exports = function (app) {
    return new ChatHandler(app);
};

function ChatHandler(app) {
    this.app = app;
}

ChatHandler.prototype.sendprivate = function (msg, session, next) {
    const rid = session.get('rid');
    if (!session.uid || rid === undefined) {
        next(null, { code: 500, error: true, message: 'not entered' });
        return;
    }
    if (!msg || typeof msg.content !== 'string' || typeof msg.target !== 'string' || msg.target === '') {
        next(null, { code: 500, error: true, message: 'sendprivate needs a content and a target' });
        return;
    }
    const from = session.uid.slice(0, session.uid.lastIndexOf('*'));
    const targetUid = `${msg.target}*${rid}`;
    const channel = this.app.get('channelService').getChannel(rid, false);
    const member = channel && channel.getMember(targetUid);
    if (!member) {
        next(null, { code: 500, error: true, message: 'target offline' });
        return;
    }
    this.app.get('channelService').pushMessageByUids('onChat',
        { msg: msg.content, from: from, target: msg.target },
        [{ uid: targetUid, sid: member.sid }],
        (err) => {
            if (err) {
                console.error(`sendprivate: push to ${targetUid} failed: ${err.stack || err}`);
            }
        });
    next(null, { code: 200 });
};
