'use strict';

// connector.entryHandler.entry: joins a client to the chat room of its "rid".
//
// Request {"rid": <number>, "uAccount": <text>, "username": <chat id>}. The session is bound to
// the uid "<username>*<rid>" and added to the room's channel on the chat backend; the answer is
// {"code": 200}. A uid that is already bound (the same chat id entered on another connection
// that is still open) is refused with {"code": 500, "error": true}, as is a request without a
// usable username or rid.
module.exports = function (app) {
    return new EntryHandler(app);
};

function EntryHandler(app) {
    this.app = app;
}

EntryHandler.prototype.entry = function (msg, session, next) {
    const username = msg && msg.username;
    const rid = msg && msg.rid;
    if (typeof username !== 'string' || username === '' || username.includes('*')
        || !(typeof rid === 'number' || (typeof rid === 'string' && rid !== ''))) {
        next(null, { code: 500, error: true, message: 'entry needs a username and a rid' });
        return;
    }
    const uid = `${username}*${rid}`;
    const sessionService = this.app.get('sessionService');
    if (session.uid || sessionService.getByUid(uid)) {
        next(null, { code: 500, error: true });
        return;
    }

    const app = this.app;
    const room = String(rid);
    session.bind(uid, (bindError) => {
        if (bindError) {
            next(null, { code: 500, error: true });
            return;
        }
        session.set('rid', room);
        session.push('rid', (pushError) => {
            if (pushError) {
                session.unbind(uid);
                next(null, { code: 500, error: true, message: 'cannot keep the session' });
                return;
            }
            session.on('closed', (closed) => onUserLeave(app, closed));
            app.rpc.chat.chatRemote.add(session, uid, app.get('serverId'), room, (addError) => {
                if (addError) {
                    session.unbind(uid);
                    next(null, { code: 500, error: true, message: 'the chat backend is not available' });
                    return;
                }
                next(null, { code: 200 });
            });
        });
    });
};

// The session is gone (connection closed or timed out): its uid leaves the room's channel.
function onUserLeave(app, session) {
    if (!session || !session.uid) {
        return;
    }
    app.rpc.chat.chatRemote.kick(session, session.uid, app.get('serverId'), session.get('rid'), () => {});
}
