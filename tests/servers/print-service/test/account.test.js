'use strict';

const { describe, test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');

const { useServer, ALICE, BOB } = require('../testlib/fixture');

const ctx = useServer();
const md5 = (text) => crypto.createHash('md5').update(text, 'utf8').digest('hex');

describe('clogin/', () => {
    const cases = [
        { name: 'seeded user', form: 'email=alice%40example.com&password=alice-pass&login_code=pc1', status: 1 },
        { name: 'flagged as signed in elsewhere', form: 'email=dave%40example.com&password=dave-pass', status: 2 },
        { name: 'wrong password', form: 'email=alice%40example.com&password=nope', status: 0, info: true },
        { name: 'unknown account', form: 'email=zed%40example.com&password=x', status: 0, info: true },
        { name: 'empty form', form: '', status: 0, info: true },
        { name: 'e-mail case is ignored', form: 'email=ALICE%40Example.com&password=alice-pass', status: 1 },
    ];
    for (const c of cases) {
        test(c.name, async () => {
            const reply = await ctx.call('POST', 'clogin/', { form: c.form });
            assert.equal(reply.http, 200);
            assert.equal(reply.json.status, c.status);
            if (c.status === 1) {
                assert.match(reply.json.token, /^[0-9a-f]{40}$/);
                assert.equal(reply.json.nick, 'Alice');
            } else {
                assert.equal(reply.json.token, undefined);
            }
            if (c.info) {
                assert.equal(typeof reply.json.info, 'string');
                assert.ok(reply.json.info.length > 0);
            }
        });
    }

    test('each login issues its own token and both stay valid', async () => {
        const first = await ctx.login(...ALICE);
        const second = await ctx.login(...ALICE);
        assert.notEqual(first, second);
        for (const token of [first, second]) {
            assert.equal((await ctx.call('GET', 'user/vip_verify', { token })).http, 200);
        }
    });

    test('the login code becomes one of the account\'s computers', async () => {
        const token = await ctx.login(...BOB);
        const reply = await ctx.call('GET', 'user/mac_list', { token });
        assert.ok(reply.json.some((d) => d.mac === 'bob@example.com-pc' && d.email === 'bob@example.com'));
    });
});

test('user/vip_verify answers status 1 only for VIP accounts', async () => {
    assert.equal((await ctx.call('GET', 'user/vip_verify', { token: await ctx.login(...ALICE) })).json.status, 1);
    assert.equal((await ctx.call('GET', 'user/vip_verify', { token: await ctx.login(...BOB) })).json.status, 0);
});

test('user/online counts accounts with a live token', async () => {
    const token = await ctx.login(...ALICE);
    await ctx.login(...ALICE);
    await ctx.login(...BOB);
    const reply = await ctx.call('GET', 'user/online', { token });
    assert.equal(reply.http, 200);
    assert.deepEqual(reply.json, { status: 1, users: 2 });
});

test('remote_log/ keeps the query', async () => {
    const token = await ctx.login(...ALICE);
    const reply = await ctx.call('GET', 'remote_log/?level=2&text=hello', { token });
    assert.equal(reply.json.status, 1);
    const log = (await ctx.call('GET', '__test/remote_log')).json;
    assert.deepEqual(log.map((l) => [l.email, l.query.text]), [['alice@example.com', 'hello']]);
});

describe('user/register', () => {
    const form = (overrides = {}) => ({
        account: 'new@example.com',
        pwd1: 'p&+=ss',
        pwd2: 'p&+=ss',
        piccode: 'AbCdE',
        keyt: 'my key',
        prompt: '_keyt_prompt',
        stoken: md5('new@example.com-AbC'),
        nick: 'Newcomer',
        ...overrides,
    });

    test('registers an account that can then sign in with a password holding & + =', async () => {
        const reply = await ctx.call('POST', 'user/register', { form: form() });
        assert.equal(reply.json.status, 1);
        const login = await ctx.call('POST', 'clogin/', { form: { email: 'new@example.com', password: 'p&+=ss' } });
        assert.equal(login.json.status, 1);
        assert.equal(login.json.nick, 'Newcomer');
    });

    const refusals = [
        ['an existing account', { account: 'alice@example.com', stoken: md5('alice@example.com-AbC') }],
        ['different passwords', { pwd2: 'other' }],
        ['an empty password', { pwd1: '', pwd2: '' }],
        ['a request token not made from account and picture code', { stoken: md5('new@example.com-AbCd') }],
        ['an account that is not an e-mail', { account: 'nobody', stoken: md5('nobody-AbC') }],
    ];
    for (const [name, overrides] of refusals) {
        test(`refuses ${name} with errMsg`, async () => {
            const reply = await ctx.call('POST', 'user/register', { form: form(overrides) });
            assert.equal(reply.json.status, 0);
            assert.ok(reply.json.errMsg.length > 0);
        });
    }
});

describe('password recovery', () => {
    test('user/forgetpwdprompt gives the prompt of a known account', async () => {
        assert.deepEqual((await ctx.call('POST', 'user/forgetpwdprompt', { form: 'account=bob@example.com' })).json,
            { status: 1, prompt: 'First pet?' });
        const unknown = await ctx.call('POST', 'user/forgetpwdprompt', { form: 'account=zed@example.com' });
        assert.equal(unknown.json.status, 0);
    });

    test('user/findpw with the right key sets the new password', async () => {
        const reply = await ctx.call('POST', 'user/findpw',
            { form: 'account=bob@example.com&pwd1=fresh&pwd2=fresh&keyt=2468' });
        assert.equal(reply.json.status, 1);
        await ctx.login('bob@example.com', 'fresh');
        const old = await ctx.call('POST', 'clogin/', { form: 'email=bob%40example.com&password=bob-pass' });
        assert.equal(old.json.status, 0);
    });

    for (const [name, form] of [
        ['a wrong key', 'account=bob@example.com&pwd1=a&pwd2=a&keyt=cat'],
        ['different passwords', 'account=bob@example.com&pwd1=a&pwd2=b&keyt=2468'],
        ['an unknown account', 'account=zed@example.com&pwd1=a&pwd2=a&keyt=2468'],
    ]) {
        test(`user/findpw refuses ${name}`, async () => {
            const reply = await ctx.call('POST', 'user/findpw', { form });
            assert.equal(reply.json.status, 0);
            assert.ok(reply.json.errMsg.length > 0);
        });
    }
});

test('pub/published needs no token and answers status 200 with pub.ver and static_url', async () => {
    for (const path of ['pub/published', 'pub/published/']) {
        const reply = await ctx.call('POST', path, { form: 'email=Alice&ver=1.2.6.4' });
        assert.equal(reply.json.status, 200);
        assert.equal(reply.json.pub.ver, '1.2.6.4');
        assert.equal(reply.json.static_url, `${ctx.base}static/`);
    }
});
